# SPDX-License-Identifier: GPL-3.0-or-later
# The machine's own g++ producing 16-bit real-mode code (a 386 or later).
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_ASM_COMPILER gcc)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(TVR_DOS_FLAGS "-m16 -march=i386 -Oz -ffreestanding -fno-pic -fno-stack-protector -nostdlib \
-mregparm=3 -fcf-protection=none -mpreferred-stack-boundary=2 -fno-asynchronous-unwind-tables \
-fno-tree-loop-distribute-patterns -ffunction-sections -fdata-sections \
-fomit-frame-pointer -fno-shrink-wrap -fno-code-hoisting -freg-struct-return -mrtd \
--param=max-completely-peel-times=1 -flto -ffat-lto-objects -fno-ipa-icf -malign-data=abi")
# Variables are aligned as the ABI asks, not arrays of 32 bytes or more to
# 32 bytes (GCC's default), which only left padding in the image and bss.
# Link-time optimisation (fat objects: a program may also link without it);
# the archive of the common code needs the plugin's index.
set(CMAKE_AR gcc-ar)
set(CMAKE_RANLIB gcc-ranlib)
set(CMAKE_CXX_COMPILER_AR gcc-ar)
set(CMAKE_CXX_COMPILER_RANLIB gcc-ranlib)
set(CMAKE_C_FLAGS_INIT "${TVR_DOS_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${TVR_DOS_FLAGS} -fno-exceptions -fno-rtti -fno-threadsafe-statics")
set(CMAKE_ASM_FLAGS_INIT "-m16")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m16 -nostdlib -static -Wl,-m,elf_i386 -Wl,--gc-sections -Wl,--build-id=none -Wl,--no-warn-rwx-segments")
