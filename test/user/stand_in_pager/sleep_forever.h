#pragma once
// The stand-in root pager out of the way: it sleeps for good, so the
// kernel's own test threads run and the run ends when they are done.

namespace Stand_in {

[[noreturn]] void sleep_forever();

}
