// The tests' main: the private network namespace comes first, before gtest
// or anything else starts a thread.
#include "gigeTestSupport.h"

#if defined(__SANITIZE_THREAD__)
// GLib and aravis are not built for ThreadSanitizer: their own locks and
// queues (GMutex on futexes, GAsyncQueue) are invisible to it, so accesses
// they order are reported as races. Only those libraries are excused.
extern "C" const char *__tsan_default_suppressions()
{
    return "race:libglib-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libaravis-0.8.so\n";
}
#endif

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!::testing::GTEST_FLAG(list_tests))
        gigetest::enterPrivateNetwork();
    return RUN_ALL_TESTS();
}
