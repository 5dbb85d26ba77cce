// A stand-in optimizer for the safety tests, steered by $TAMSEL_STAND_IN (comma-separated actions,
// done in order):
//   mark=PATH   create PATH (to tell the test that the tool has started)
//   copy=PATH   copy the file at PATH to the last argument
//   wait        wait until the program that started it ends (at most a minute)
//   await=PATH  wait until PATH exists (at most a minute)
//   spawn=PATH  start a child of its own that writes its process id to PATH and then sleeps for a
//               minute, with nothing tying it to the tool (as a tool's helper process would)
//   exit=N      exit with status N (the default is 0)
// It never outlives the program that started it: killed with it, it goes too.
#include <sys/prctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    const pid_t parent = getppid();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) return 1;  // the parent went before the line above
    const char* script = std::getenv("TAMSEL_STAND_IN");
    const std::string actions = script ? script : "";
    const std::string last = argc > 1 ? argv[argc - 1] : "";
    int status = 0;
    for (size_t start = 0; start <= actions.size();) {
        size_t comma = actions.find(',', start);
        if (comma == std::string::npos) comma = actions.size();
        const std::string action = actions.substr(start, comma - start);
        start = comma + 1;
        const size_t equals = action.find('=');
        const std::string name = action.substr(0, equals);
        const std::string value = equals == std::string::npos ? "" : action.substr(equals + 1);
        if (name == "mark") {
            std::ofstream(value).flush();
        } else if (name == "copy") {
            std::ifstream in(value, std::ios::binary);
            std::ofstream(last, std::ios::binary | std::ios::trunc) << in.rdbuf();
        } else if (name == "wait") {
            for (int i = 0; i < 600 && getppid() == parent; ++i) usleep(100000);
        } else if (name == "await") {
            for (int i = 0; i < 600 && access(value.c_str(), F_OK) != 0; ++i) usleep(100000);
        } else if (name == "spawn") {
            if (fork() == 0) {
                prctl(PR_SET_PDEATHSIG, 0);
                std::ofstream(value + ".tmp") << getpid() << "\n";
                std::rename((value + ".tmp").c_str(), value.c_str());
                sleep(60);
                _exit(0);
            }
        } else if (name == "exit") {
            status = std::atoi(value.c_str());
        }
    }
    return status;
}
