/*
 * Keeps the installed host in one atomic pointer that starts at a do-nothing host, so Host() never
 * meets null.
 */
#include "core/base/LM_Host.h"

#include <atomic>

namespace {

TProgramHost NoHost;
std::atomic<TProgramHost*> Installed{&NoHost};

}  // namespace

TProgramHost& Host() { return *Installed.load(std::memory_order_acquire); }

TProgramHost* InstallHost(TProgramHost* NewHost) {
    TProgramHost* Old = Installed.exchange(NewHost ? NewHost : &NoHost, std::memory_order_acq_rel);
    return Old == &NoHost ? nullptr : Old;
}
