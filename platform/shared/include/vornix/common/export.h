#pragma once

// Symbols of Vornix.Common.Shared that its callers may use.
#define VORNIX_COMMON_API __attribute__((visibility("default")))
