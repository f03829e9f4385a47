// A slot count whose allocation fails in the lifecycle tests.
#pragma once

namespace kvtest {
constexpr int kFailingSlotCount = 7777;
} // namespace kvtest
