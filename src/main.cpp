#include <sys/stat.h>

#include "app/app_run.hpp"

int main(int argc, char** argv) {
  // Everything the program and the libraries it runs (WebKit, libsoup, SQLite) create is
  // private to the person: they ask for 0666 and 0777 less the umask. Set before any thread.
  ::umask(077);
  melvok_desktop::app_run(argc, argv);
}
