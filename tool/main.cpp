#include "tool/commands.h"

int main(int argc, char** argv) { return vesk::tool::dispatch(argc, argv); }
