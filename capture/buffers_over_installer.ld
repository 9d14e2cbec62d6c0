/* SPDX-License-Identifier: GPL-3.0-or-later */
/* TVR_CAP's OVER_LINKED_LAST lines (machine/dos/CMakeLists.txt), which
   dos.ld includes after the resident code and data: the memory that only
   the kernel's interrupt work uses, with the installer's code laid over
   it, then the bss and the decisions' stack, then the installer's texts and
   variables.  The sizes come from the code's own constants
   (capture/buffers_dos.cpp).

   Once resident, the utility keeps its load block up to __resident_end:
   the PSP, the resident code and data, the pop-up stack (the capture's
   palette lives on it, in CaptureScreen's frame), the bss and the
   decisions' stack (capture/popup.cpp: InstallPopUp).  The pop-up stack
   holds nothing until the first pop-up, and no pop-up starts before the
   utility is resident (cap_on_key), so the installer's code (TVR_LINKED_LAST:
   the start-up, the console's start-up, the boxes, the resident-copy
   search, the unloading, the hooking of the vectors) is loaded there.  Its
   texts and variables (TVR_LINKED_LAST_DATA, TVR_LINKED_LAST_VAR) lie
   beyond the resident part, so that however long they grow they never
   make the pop-up stack, and with it what stays resident, any larger:
   going resident gives them back.  The bss and the decisions' stack are
   zeros in the file, between the two.  The decisions' stack, live from
   the first hooked vector on, is the start-up's stack until the installer
   has its own: the block grown by InstallerStackSize bytes beyond its end
   (main_dos.cpp), which going resident gives back too. */
/* The file variable lies in the PSP, over its FCBs and command tail
   (5Ch-FFh, also the default DTA): DOS fills them for the start, and the
   installer reads the command tail before anything writes the variable;
   none of the capture's DOS calls uses a DTA (no FCB or search calls). */
CaptureFile = ABSOLUTE(PspFileVariable);
ASSERT(CaptureFile + CaptureFileSize <= ABSOLUTE(PspEnd), "the file variable reaches past the PSP");
/* The pop-up stack from here, with the installer's code loaded over it. */
__popup_stack_bottom = ALIGN(16);
*(.text_last.first)
*(.text_last .text_last.*)
. = ALIGN(2);
/* The pop-up stack is STACK_SIZE bytes, more where the installer's code
   needs the room; the bss lies above it (zeros in the file, which the
   start-up need not clear), then the decisions' stack, which ends the part
   that stays resident.  The start-up runs on that stack until the
   installer has its own beyond the load block. */
__popup_stack_top = MAX(__popup_stack_bottom + STACK_SIZE, ALIGN(., 16));
/* Zeros from here on where nothing is placed (a code section's gaps would
   be no-ops): the bss's gaps, and the decisions' stack, which the bench
   finds the depth of by its first byte not zero (capture.bench.mjs). */
FILL(0x00000000)
. = __popup_stack_top;
*(.bss .bss.*)
*(COMMON)
. = ALIGN(16);
PopUpDecideStack = .;
. += PopUpDecideStackSize;
__program_stack_top = .;
__resident_end = .;
/* The installer's texts and variables beyond what stays resident: going
   resident gives them back with the rest of the load block. */
*(.rodata_last .rodata_last.*)
*(.data_last .data_last.*)
. = ALIGN(16);
/* One paragraph beyond the image's last whole page (DOS loads whole
   pages), so that the header asks for some and DOS loads the program low
   (dos.ld); then the installer's stack, in memory the block is grown by. */
__load_end = ABSOLUTE(0x100 - 32 + (ABSOLUTE(.) - 0x100 + 32 + 511) / 512 * 512 + 16);
__installer_stack_top = ABSOLUTE(__load_end + InstallerStackSize);
__installer_block_paras = ABSOLUTE(ABSOLUTE(__installer_stack_top) / 16);  /* from the PSP */
ASSERT(__installer_stack_top <= 0xFFF0, "the installer's stack does not fit the segment");
