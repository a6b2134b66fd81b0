#pragma once
// The layers that stand in for platform services. Each is an interface with the operations its
// callers need, a Linux binding (the `system_*` accessors) and a fake for tests (tests/support/platform_fakes.h).
// Code above this layer takes the interface by reference and never asks which binding it has. Each
// header says from which threads its binding may be called.
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/random.h"
#include "platform/user_home.h"
