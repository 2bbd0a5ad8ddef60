# Enables NASM with the object format of the build, for every folder that
# assembles x86 sources. Set here because CMake would derive it from the
# pointer size found at project(), which is 64-bit even in the -m32 build
# (-m32 comes later, through add_compile_options).
if(TOOLKIT_M32)
  set(CMAKE_ASM_NASM_OBJECT_FORMAT elf32)
else()
  set(CMAKE_ASM_NASM_OBJECT_FORMAT elf64)
endif()
enable_language(ASM_NASM)

# Directory-wide compile options (-m32, sanitizers, GCC warnings) are meant
# for the C and C++ compilers; NASM objects get their own.
function(quill_nasm_target target)
  set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS -Wall)
  target_include_directories(${target} PRIVATE ${QUILL_X86_DIR})
endfunction()
set(QUILL_X86_DIR ${CMAKE_CURRENT_LIST_DIR}/)
