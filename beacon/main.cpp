// main.cpp - trabinex, the Morse beacon on an FM sound chip.
#include "app.h"

int main(int argc, char** argv) {
  return beacon::main_entry(argc, argv);
}
