#pragma once

// Namespaces of a test process's own, so that what a test needs of the machine (a free port,
// a name that resolves) holds without root and whatever the machine's network and resolver.
// Each call changes the calling process for the rest of its life, and must come while it has
// one thread only (the kernel refuses a new user namespace to a process with more).

#include <string>

namespace testsupport {

// Moves this process into a user namespace of its own, where it keeps its uid and gid and
// holds every capability over the namespaces it makes next. Returns an error text naming what
// is missing (the system call's error and, where one explains it, the kernel setting that
// forbids it), empty on success.
std::string enterUserNamespace();

// Moves this process into a mount namespace where name lookups read only hosts: it is bound
// over /etc/hosts, and the machine's /etc/nsswitch.conf with "hosts: files" over that, so no
// resolver of the machine is asked. Root needs no user namespace for it; anyone else enters
// one first. Returns an error text naming what is missing, empty on success.
std::string enterPrivateHosts(const std::string& hosts);

}  // namespace testsupport
