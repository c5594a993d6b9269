#pragma once

// Symbols of the beam-lattice library that its callers may use.
#define VORNIX_BEAMLATTICE_API __attribute__((visibility("default")))
