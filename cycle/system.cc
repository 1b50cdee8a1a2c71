// The engine's stop on a signal.
#include "cycle/system.h"

#include <string>

#include "platform/error.h"

namespace simdriver::cycle {

void System::check_stop() const {
  if (stop_signal == nullptr) return;
  if (const int signal = stop_signal->load(std::memory_order_relaxed); signal != 0)
    throw Error("interrupted by signal " + std::to_string(signal), 128 + signal);
}

}  // namespace simdriver::cycle
