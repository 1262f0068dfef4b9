#include "app/app_run.hpp"

int main(int argc, char** argv) { melvok_desktop::app_run(argc, argv); }
