/*
 * Drives VertexContainerBuilder<VertexP> against a RecordingContainer from a RecordingRenderer
 * whose largest accepted append count is set per test, then checks the appends it records. The
 * chunk size is the accepted count, lowered to a byte budget and to a 64 MiB cap, in whole
 * multiples of six. Records reach the container in three ways: staged through Add, passed straight
 * from the caller's memory when a whole chunk is at hand, or written in place through Room and
 * Commit. Vertices are numbered by x, so reading the appends back in order shows any record that
 * is lost, repeated or moved.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <span>
#include <vector>

#include "recording_renderer.h"
#include "vornix/rendering/vertex_container_builder.h"
#include "vornix/rendering/vertex_layouts.h"

namespace Vornix::Tests {
namespace {

using namespace Vornix::Rendering;

// Vertices numbered by their x, so that order and completeness show.
std::vector<VertexP> Numbered(std::size_t count, std::size_t first = 0) {
    // Records are value-initialised, so only x is set and y and z stay zero; x starts at first,
    // which lets WriteInPlace number records from any offset.
    std::vector<VertexP> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i].position = {static_cast<float>(first + i), 0.0f, 0.0f};
    return out;
}

// Vertex counts of the container's appends, one entry per append, in the order the appends were
// made.
std::vector<std::size_t> Counts(RecordingContainer const& container) {
    std::vector<std::size_t> counts;
    for (auto const& a : container.GetAppends()) counts.push_back(a.count);
    return counts;
}

// Reads back every vertex the container received across all appends and requires x to run 0, 1, 2
// and so on, in order.
void ExpectNumbered(RecordingContainer const& container, std::size_t count) {
    auto const all = container.GetVertices<VertexP>();
    ASSERT_EQ(all.size(), count);
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(all[i].position.x, static_cast<float>(i)) << i;
}

class VertexContainerBuilderTest : public ::testing::Test {
protected:
    // Sets the renderer's largest accepted append count, then creates a container from the
    // renderer and casts it to the recording type.
    std::shared_ptr<RecordingContainer> Container(std::size_t maxAppendCount) {
        renderer.SetMaxAppendCount(maxAppendCount);
        return std::static_pointer_cast<RecordingContainer>(renderer.CreateContainer());
    }
    RecordingRenderer renderer;
};

TEST_F(VertexContainerBuilderTest, ChunkIsTheSmallerLimitInWholeSixes) {
    struct Case {
        std::size_t accepted;
        std::size_t chunk;
    };
    // 7 and 11 round down to 6 and 100 to 96; with 2^40 accepted the byte cap decides instead:
    // 0x4000000 / 12 = 5592405 records, rounded down to a multiple of six, gives 5592402.
    for (auto [accepted, chunk] :
         {Case{6, 6}, Case{7, 6}, Case{11, 6}, Case{12, 12}, Case{100, 96}, Case{std::size_t{1} << 40, 5592402}}) {
        auto container = Container(accepted);
        VertexContainerBuilder<VertexP> builder(*container);
        EXPECT_EQ(builder.GetChunkSize(), chunk) << accepted;
    }
    auto container = Container(std::size_t{1} << 40);
    // The same cap for the 36-byte VertexPNTC: 0x4000000 / 36 = 1864135, rounded down to a
    // multiple of six, gives 1864134.
    EXPECT_EQ(VertexContainerBuilder<VertexPNTC>(*container).GetChunkSize(), 0x4000000u / 36 / 6 * 6);
}

TEST_F(VertexContainerBuilderTest, AByteBudgetLowersTheChunkButNotBelowSix) {
    struct Case {
        std::size_t accepted;
        std::size_t budget;
        std::size_t chunk;
    };
    // The budget divided by the 12-byte record, in whole sixes, unless the accepted count or the
    // cap is smaller: 1 MiB gives 87381, hence 87378; 84 bytes give 7, hence 6; a budget of 0
    // still gives 6; with 1000 accepted, 996.
    for (auto [accepted, budget, chunk] :
         {Case{std::size_t{1} << 40, 0, 6}, Case{std::size_t{1} << 40, 12 * 7, 6},
          Case{std::size_t{1} << 40, std::size_t{1} << 20, 87378},
          Case{std::size_t{1} << 40, std::size_t{1} << 40, 5592402}, Case{1000, std::size_t{1} << 20, 996}}) {
        auto container = Container(accepted);
        VertexContainerBuilder<VertexP> builder(*container, budget);
        EXPECT_EQ(builder.GetChunkSize(), chunk) << accepted << " " << budget;
    }
    // Records written in place go over a whole chunk at a time from memory of that size.
    auto container = Container(std::size_t{1} << 40);
    // 720 bytes make a chunk of 60 records, so 1000 records written three at a time leave as 16
    // full chunks and one of 40, which is 17 appends.
    VertexContainerBuilder<VertexP> builder(*container, 12 * 60);
    for (std::size_t i = 0; i < 1000;) {
        std::span<VertexP> const room = builder.Room(3);
        ASSERT_LE(room.size(), 60u);
        // The final piece holds one record, because 1000 is not a multiple of 3.
        std::size_t const n = std::min<std::size_t>(3, 1000 - i);
        for (std::size_t k = 0; k < n; ++k) room[k].position = {static_cast<float>(i + k), 0.0f, 0.0f};
        builder.Commit(n);
        i += n;
    }
    builder.Finish();
    EXPECT_EQ(container->GetAppends().size(), 17u);
    ExpectNumbered(*container, 1000);
}

TEST_F(VertexContainerBuilderTest, AContainerTakingFewerThanSixIsRefusedBeforeAnything) {
    for (std::size_t accepted : {0u, 1u, 5u}) {
        auto container = Container(accepted);
        // The constructor must throw for an accepted count below six before it appends anything.
        EXPECT_THROW(VertexContainerBuilder<VertexP>{*container}, std::invalid_argument) << accepted;
        EXPECT_TRUE(container->GetAppends().empty());
    }
}

// A builder that is finished or destroyed without records makes no append, not even an empty one.
TEST_F(VertexContainerBuilderTest, NothingAddedHandsNothingOver) {
    auto container = Container(6);
    {
        VertexContainerBuilder<VertexP> builder(*container);
        builder.Finish();
    }
    { VertexContainerBuilder<VertexP> unfinished(*container); }
    EXPECT_TRUE(container->GetAppends().empty());
}

TEST_F(VertexContainerBuilderTest, EdgesAddedTwoAtATimeGoOverSixAtATime) {
    auto container = Container(6);
    auto const vertices = Numbered(14);
    VertexContainerBuilder<VertexP> builder(*container);
    std::vector<std::size_t> afterEachEdge;
    for (std::size_t i = 0; i < vertices.size(); i += 2) {
        builder.Add(&vertices[i], 2);
        afterEachEdge.push_back(container->GetAppends().size());
    }
    // With a chunk of 6, the third pair fills the staging and is handed over at once, and the
    // sixth fills it again; the seventh waits, and Finish hands over its 2 records.
    EXPECT_EQ(afterEachEdge, (std::vector<std::size_t>{0, 0, 1, 1, 1, 2, 2}));
    builder.Finish();
    EXPECT_EQ(Counts(*container), (std::vector<std::size_t>{6, 6, 2}));
    ExpectNumbered(*container, 14);
}

// Of 30 records with a chunk of 12, two whole chunks are appended during Add from the caller's own
// pointers; the remaining 6 stay staged until Finish.
TEST_F(VertexContainerBuilderTest, WholeChunksGoStraightFromTheCallersMemory) {
    auto container = Container(12);
    auto const vertices = Numbered(30);  // 2.5 chunks
    VertexContainerBuilder<VertexP> builder(*container);
    builder.Add(vertices);
    ASSERT_EQ(Counts(*container), (std::vector<std::size_t>{12, 12}));
    auto const& calls = renderer.GetCalls();
    EXPECT_EQ(calls[calls.size() - 2].object, vertices.data()) << "not copied";
    EXPECT_EQ(calls.back().object, vertices.data() + 12);
    builder.Finish();
    EXPECT_EQ(Counts(*container), (std::vector<std::size_t>{12, 12, 6}));
    ExpectNumbered(*container, 30);
}

TEST_F(VertexContainerBuilderTest, StagedPiecesFillUpBeforeDirectRuns) {
    auto container = Container(12);
    auto const vertices = Numbered(40);
    VertexContainerBuilder<VertexP> builder(*container);
    builder.Add(vertices.data(), 5);
    builder.Add(vertices.data() + 5, 30);  // tops the staging up to 12, then 12 direct, then 11 staged
    // These 5 bring the staging to 16: one chunk of 12 goes over and 4 are left for Finish.
    builder.Add(vertices.data() + 35, 5);
    // The staging holds at least one whole chunk.
    std::size_t const capacity = builder.GetStagingCapacity();
    EXPECT_GE(capacity, 12u);
    builder.Finish();
    EXPECT_EQ(Counts(*container), (std::vector<std::size_t>{12, 12, 12, 4}));
    ExpectNumbered(*container, 40);
}

// Writes `count` numbered records in place, whole pieces of `piece` at a time, asking for at
// least one piece of room each time.
void WriteInPlace(VertexContainerBuilder<VertexP>& builder, std::size_t first, std::size_t count, std::size_t piece) {
    // Each round asks for one piece of room, fills as many whole pieces as the room offers but no
    // more than remain, and commits exactly what it wrote.
    for (std::size_t next = first; next < first + count;) {
        std::span<VertexP> const room = builder.Room(piece);
        ASSERT_GE(room.size(), piece);
        // For example, a room of 12 with pieces of 5 takes 10, and with 3 remaining only 3 are
        // written.
        std::size_t const n = std::min(room.size() / piece * piece, first + count - next);
        auto const numbers = Numbered(n, next);
        std::copy(numbers.begin(), numbers.end(), room.begin());
        builder.Commit(n);
        next += n;
    }
}

TEST_F(VertexContainerBuilderTest, RecordsWrittenInPlaceGoOverInWholeChunks) {
    struct Case {
        char const* name;
        std::size_t accepted;
        std::size_t count;
        std::size_t piece;
        std::vector<std::size_t> counts;
    };
    // Pieces of 5 against a chunk of 12: only 10 fit whole, so each chunk goes over at 10. In the
    // last case 64 KiB holds 5461 twelve-byte records, well under the chunk of 12000.
    std::vector<Case> const cases{
        {"triangles fill chunks exactly", 12, 30, 3, {12, 12, 6}},
        {"lines fill chunks exactly", 12, 26, 2, {12, 12, 2}},
        {"a piece that no longer fits goes after a shorter chunk", 12, 20, 5, {10, 10}},
        {"pieces of a whole chunk", 6, 18, 6, {6, 6, 6}},
        // Past the small first gathering block (64 KiB of 12-byte records): the block grows
        // into a whole chunk and keeps what it held.
        {"past the first gathering block", 12000, 30000, 3, {12000, 12000, 6000}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        renderer.ClearCalls();
        auto container = Container(c.accepted);
        VertexContainerBuilder<VertexP> builder(*container);
        WriteInPlace(builder, 0, c.count, c.piece);
        builder.Finish();
        EXPECT_EQ(Counts(*container), c.counts);
        ExpectNumbered(*container, c.count);
    }
}

TEST_F(VertexContainerBuilderTest, RoomAndAddsKeepOneOrder) {
    auto container = Container(12);
    auto const vertices = Numbered(40);
    VertexContainerBuilder<VertexP> builder(*container);
    builder.Add(vertices.data(), 3);
    WriteInPlace(builder, 3, 9, 3);  // the rest of the first chunk
    // Three added records and nine written in place complete the first chunk; the 28 added next
    // must follow them as 12, 12 and 4, and ExpectNumbered checks that order.
    builder.Add(vertices.data() + 12, 28);
    builder.Finish();
    EXPECT_EQ(Counts(*container), (std::vector<std::size_t>{12, 12, 12, 4}));
    ExpectNumbered(*container, 40);
}

TEST_F(VertexContainerBuilderTest, RecordsWrittenInPlaceAreHandedOverFromWhereTheyWereWritten) {
    auto container = Container(6);
    VertexContainerBuilder<VertexP> builder(*container);
    std::span<VertexP> const room = builder.Room(3);
    // With a chunk of 6, asking for room for 3 returns a whole chunk.
    ASSERT_EQ(room.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) room[i].position = {static_cast<float>(i), 0.0f, 0.0f};
    builder.Commit(6);
    ASSERT_EQ(Counts(*container), (std::vector<std::size_t>{6}));
    // The append reads from the span Room returned, and a full chunk goes over at Commit without
    // waiting for Finish.
    EXPECT_EQ(renderer.GetCalls().back().object, room.data()) << "copied on the way";
    ExpectNumbered(*container, 6);
}

TEST_F(VertexContainerBuilderTest, DestructionHandsOverTheRestUnlessUnwinding) {
    auto container = Container(12);
    auto const vertices = Numbered(5);
    { VertexContainerBuilder<VertexP>(*container).Add(vertices); }
    EXPECT_EQ(Counts(*container), (std::vector<std::size_t>{5}));
    try {
        VertexContainerBuilder<VertexP> builder(*container);
        builder.Add(vertices);
        // The throw destroys the builder during unwinding, so its 5 staged records are dropped
        // rather than appended.
        throw std::runtime_error("a failure while gathering");
    } catch (std::runtime_error const&) {
    }
    EXPECT_EQ(Counts(*container), (std::vector<std::size_t>{5})) << "nothing handed over while unwinding";
}

TEST_F(VertexContainerBuilderTest, AFailingContainerReportsThroughFinishAndAdd) {
    auto container = Container(6);
    auto const vertices = Numbered(8);
    // Only the second append fails: the first Add appends 6, the 2 staged records go over at
    // Finish, and that failure must reach the caller.
    renderer.ThrowAt("container 1: AppendVertices", 2);
    VertexContainerBuilder<VertexP> builder(*container);
    builder.Add(vertices.data(), 6);
    builder.Add(vertices.data() + 6, 2);
    EXPECT_THROW(builder.Finish(), InjectedFailure);
    // Set to fail again, so the whole chunk this Add passes straight through throws out of Add
    // itself.
    renderer.ThrowAt("container 1: AppendVertices", 1);
    EXPECT_THROW(builder.Add(vertices.data(), 6), InjectedFailure);
}

}  // namespace
}  // namespace Vornix::Tests
