# Code that ends up inside the module: no exceptions, no RTTI, nothing visible
# but the entry points, and no thread-safe statics (they would pull in
# libstdc++'s guard functions; the host calls us on one thread).
set(COFRIN_MODULE_CXX_FLAGS
    -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fvisibility=hidden -fvisibility-inlines-hidden
    -Wall -Wextra)

function(cofrin_module_code target)
    target_compile_options(${target} PRIVATE ${COFRIN_MODULE_CXX_FLAGS})
endfunction()
