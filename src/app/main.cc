#include "app/main.h"

#include "support/log.h"

namespace tarnvik {

int RunMain(int, char**) {
  Log log;
  log.Print("hello from tarnvik.");
  log.Fatal("cannot instantiate cloudflare client: invalid credentials: API Token must not be empty");
}

}  // namespace tarnvik
