#include "app/startup/startup.h"

int main() { dorv::app_main(); }
