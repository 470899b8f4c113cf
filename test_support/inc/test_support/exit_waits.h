#pragma once

// Waits at the exit of a test process for threads that are still ending,
// so that LeakSanitizer's check at exit (which runs after every exit
// handler registered later than its own) sees the process at rest.

namespace test_support {

// Registers, for this process's exit, a wait until Qt's D-Bus thread has
// ended. Qt tells that thread to quit and waits for its run to finish while
// the process exits, but the thread (detached) ends only afterwards and
// holds the last reference to its thread data until then: a slow end read
// as a leak of that data. Call before the first D-Bus connection, so that
// the wait runs after Qt has told the thread to quit.
void AwaitQtDBusThreadAtExit();

// Keeps OpenSSL from tearing its state down at exit. Its exit handler
// deletes the key of its per-thread state, so a thread that ends after it
// (a reporter's worker whose keep-alive runs out while the process exits)
// can no longer free its random generators, and the leak check reads them
// as leaked. Without that handler each thread's state goes when the thread
// ends, and what is left at exit is still reachable. Call before anything
// uses OpenSSL.
void KeepOpenSslStateUntilExit();

}  // namespace test_support
