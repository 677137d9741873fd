// Start-up: parse the command line, build the shared objects, start the
// poller and the dispatcher, and wait for ever.
#ifndef TARNVIK_APP_MAIN_H_
#define TARNVIK_APP_MAIN_H_

namespace tarnvik {

// Never returns normally: the process ends by a fatal stop (status 1), a
// command-line error or help (status 2), or from outside.
int RunMain(int argc, char** argv);

}  // namespace tarnvik

#endif  // TARNVIK_APP_MAIN_H_
