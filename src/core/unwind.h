// unwind.h — catch-alls that let a thread end.
//
// During finalisation the interpreter ends a daemon thread that asks for the interpreter lock by unwinding
// its stack (pthread_exit). That unwinding is not an error to translate: it must pass through every
// catch-all, or the process aborts. Every catch-all of the module therefore starts with this clause.
#pragma once
#include <cxxabi.h>

#define PELKORA_LET_THREAD_END            \
    catch (const abi::__forced_unwind&) { \
        throw;                            \
    }
