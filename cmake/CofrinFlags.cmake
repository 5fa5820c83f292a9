# Code that ends up inside the module: no exceptions, no RTTI, nothing visible
# but the entry points, and no thread-safe statics (they would pull in
# libstdc++'s guard functions; the host calls us on one thread). 64-bit file
# offsets, so that a vault file or a journal may pass 2 GiB; the calls that
# brings in stay within the oldest C library the module supports
# (FileStatus.h, and the symbol-floor test in tests/module).
set(COFRIN_MODULE_CXX_FLAGS
    -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fvisibility=hidden -fvisibility-inlines-hidden)

function(cofrin_module_code target)
    target_compile_options(${target} PRIVATE ${COFRIN_MODULE_CXX_FLAGS})
    target_compile_definitions(${target} PRIVATE _FILE_OFFSET_BITS=64)
endfunction()
