#include "editor/main_loop.h"

int main() { return fs2edit::runEditor(); }
