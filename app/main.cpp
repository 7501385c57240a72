// The helper's process entry: runs the start-up sequence, which ends in the main loop.
#include "app/startup.h"

int main() {
  vennick::startUp();
}
