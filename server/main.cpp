// main.cpp: the program entry of krelsvc.
#include "server.h"

int main(int argc, char **argv) { return srv_main(argc, argv); }
