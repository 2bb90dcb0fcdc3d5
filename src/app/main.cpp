#include "app/startup.h"

int main(int argc, char** argv) {
  return pelicove::runReceiver(argc, argv);
}
