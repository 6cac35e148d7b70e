// The too-small notice; see console_size.h.
#include "screen/console_size.h"

namespace fs2edit {

std::string tooSmallText(int rows, int columns) {
  return "FS2Edit needs " + std::to_string(kNeededColumns) + "x" + std::to_string(kNeededRows) +
         ", this terminal is " + std::to_string(columns) + "x" + std::to_string(rows);
}

}  // namespace fs2edit
