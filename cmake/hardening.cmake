# The hardening Debian builds its packages with: fortified libc calls, stack protector,
# read-only relocations bound at start-up, and position-independent executables.
include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
# Fortification needs optimisation, and a compiler's own default would clash with ours.
add_compile_options(-fstack-protector-strong
                    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
add_link_options(LINKER:-z,relro LINKER:-z,now)
