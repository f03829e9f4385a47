// The start-up calls generated from the .dbd files' registrar lines.
#pragma once

namespace korvaneIoc {

// Calls every registrar once, in the order the .dbd files name them.
void runRegistrars();

} // namespace korvaneIoc
