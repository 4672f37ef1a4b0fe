// main.cpp - plindo, the Morse text converter.
#include "plindo.h"

int main(int argc, char** argv) {
  return plindo::main_entry(argc, argv);
}
