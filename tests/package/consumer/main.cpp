// A program outside the Lumivex tree, built against the installed package.
#include "vox/RoundHalfTowardZero.h"

#include <cstdio>

int main(int argc, char** argv)
{
  if (RoundHalfTowardZero(2.5) != 2 || RoundHalfTowardZero(-2.6) != -3) {
    std::fprintf(stderr, "RoundHalfTowardZero gives wrong values\n");
    return 1;
  }
  std::printf("consumer linked against Lumivex\n");
  return 0;
}
