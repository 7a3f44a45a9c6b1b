#include "frontend/run_driver.h"
#include "interface/box.h"
#include "programs/one_shot/deliverable_of_build.h"
#include "programs/one_shot/hardware_port.h"
#include "programs/one_shot/program.h"

int main(int argc, char** argv) {
    voka::reopen_closed_standard_streams();
    // The grant, and with it the drop of any privilege the program was started with, comes
    // before anything the caller controls is used: the locale, the environment, the words.
    // The run's start-up then finds the answer made (and reports a refusal as it always has).
    voka::HardwarePort port;
    port.request_access(voka::deliverable_of_build.port_base, voka::interface_register_count);
    static voka::OutputLine out;
    const int status = voka::run_driver(voka::platform_run_request(port, voka::deliverable_of_build, argc, argv), out);
    return voka::deliver_output(status, out.view());
}
