// PvAPI's own threads carry a name, so a debugger, top -H and a TSAN report
// say which one it is.
#ifndef PVAPI_THREAD_NAME_H
#define PVAPI_THREAD_NAME_H

#include <pthread.h>

#include <string>

namespace pvapi {

// Linux keeps at most 15 characters.
inline void nameThisThread(const std::string &name)
{
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

} // namespace pvapi

#endif
