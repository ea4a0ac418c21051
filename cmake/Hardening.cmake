# Warnings and hardening for every target of the project.
add_compile_options(-Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wformat=2 -Werror=format-security
                    -fstack-protector-strong -fPIE)
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_link_options(-pie -Wl,-z,relro -Wl,-z,now -Wl,-z,noexecstack)
endif()
add_compile_definitions(_GLIBCXX_ASSERTIONS)

if(QUORVANE_FUZZ)
  # libFuzzer's coverage in every library, AddressSanitizer and
  # UndefinedBehaviorSanitizer; the targets add -fsanitize=fuzzer (main).
  # Optimised for long runs (make fuzz); the few seconds each target runs
  # in make test are better spent unoptimised, at about half the compile.
  set(QUORVANE_FUZZ_OPT "-O1" CACHE STRING "Optimisation of the fuzz build: -O1 (long runs) or -O0")
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz targets need clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
                      ${QUORVANE_FUZZ_OPT})
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
  # libstdc++ 12 offers std::expected only to compilers that announce the
  # final C++20 concepts (__cpp_concepts 202002); clang before 19 announces
  # 201907 while implementing what <expected> needs.
  if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
    add_compile_options(-Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L)
  endif()
elseif(QUORVANE_TSAN)
  # ThreadSanitizer wants optimised code: unoptimised it runs many times
  # slower.
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -O1)
  add_link_options(-fsanitize=thread)
elseif(QUORVANE_SANITIZE)
  # Unoptimised: half the compile time of -O1, and the optimiser cannot
  # drop an access before the sanitizers see it.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -O0)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
else()
  # _FORTIFY_SOURCE needs optimisation; sanitizer builds do their own checking.
  add_compile_options($<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=2>)
endif()

# Debug information: line tables by default, which is all that sanitizer
# reports and crash reports need, at about two thirds of the compile time of
# full information. -DQUORVANE_DEBUG_INFO=-g gives a debugger everything.
# It comes after the build type's own -g, so it is the one that counts.
set(QUORVANE_DEBUG_INFO "-g1" CACHE STRING "Debug information of every build: -g1 (line tables) or -g (full)")
if(QUORVANE_DEBUG_INFO)
  add_compile_options(${QUORVANE_DEBUG_INFO})
endif()
