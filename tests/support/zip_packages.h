#pragma once

// 3MF packages put together from their parts' texts, for the content our own writer does not
// make: hostile, unusual or broken packages.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace Vornix::Tests {

// A package's parts in the order they are written: the entry's name and its bytes.
using Parts = std::vector<std::pair<std::string, std::string>>;

// Writes `parts` into a new archive `file` (replacing one there), deflated at `deflateLevel`
// (1-9, or 0 for libzip's default method and level), except `bzip2Part`, if named, which is
// compressed with bzip2. Throws std::runtime_error naming the entry that libzip would not take.
void WriteZip(std::filesystem::path const& file, Parts const& parts, int deflateLevel = 0,
              std::string const& bzip2Part = "");

// Whether this libzip can write bzip2 entries.
bool ZipWritesBzip2();

// The relationship types a 3MF package uses.
extern char const* const ModelRelationship;
extern char const* const TextureRelationship;

// The content types part for relationships and model parts (and PNG images when asked).
std::string ContentTypesXml(bool withPng = false);

// A relationships part pointing at `targets` with the relationship `type`, their ids
// "rel<firstId>", "rel<firstId + 1>" and so on.
std::string RelationshipsXml(std::vector<std::string> const& targets, char const* type = ModelRelationship,
                             int firstId = 0);

}  // namespace Vornix::Tests
