#include "app/run_editor.h"

int main() { return fs2edit::runEditor(); }
