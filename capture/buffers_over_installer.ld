/* SPDX-License-Identifier: GPL-3.0-or-later */
/* TVR_CAP's OVER_LINKED_LAST lines (machine/dos/CMakeLists.txt), which
   dos.ld includes after the resident code and data: the memory that only
   the kernel's interrupt work uses, with the installer laid over it, then
   the bss beyond the file's image.  The sizes come from the code's own constants
   (capture/buffers_dos.cpp).

   Once resident, the utility keeps its whole load block: the PSP, the
   resident code and data, the pop-up stack (the capture's palette lives on
   it, in CaptureScreen's frame), the bss and the decisions' stack.  The
   pop-up stack holds nothing until the first pop-up, and no pop-up starts
   before the utility is resident (capture/popup.cpp: cap_on_key), so the
   installer's code, texts and variables (TVR_LINKED_LAST and the other
   TVR_LINKED_LAST marks: the start-up, the console's output, the banner,
   the resident-copy search, the hooking of the vectors) are loaded there.
   The decisions' stack, live from the first hooked vector on, is the
   start-up's stack until the installer has its own: the block grown by
   InstallerStackSize bytes beyond its end (main_dos.cpp), which going
   resident gives back.  The file's image ends with the installer, the rest
   (the bss among it, which the file would otherwise have to hold as zeros)
   DOS adds as the header's extra paragraphs (dos.ld). */
/* The file variable lies in the PSP, over its FCBs and command tail
   (5Ch-FFh, also the default DTA): DOS fills them for the start and
   nothing reads them after it; the utility never reads its command tail,
   and none of the capture's DOS calls uses a DTA (no FCB or search calls). */
CaptureFile = ABSOLUTE(PspFileVariable);
ASSERT(CaptureFile + CaptureFileSize <= ABSOLUTE(PspEnd), "the file variable reaches past the PSP");
/* The pop-up stack from here, with the installer loaded over it. */
__popup_stack_bottom = ALIGN(16);
*(.text_last.first)
*(.text_last .text_last.*)
*(.rodata_last .rodata_last.*)
*(.data_last .data_last.*)
. = ALIGN(2);
/* The pop-up stack is STACK_SIZE bytes, more where the installer needs the
   room; the bss lies above it, then the decisions' stack at the end of the
   load block, which the start-up runs on until the installer has its own
   stack beyond that end. */
__popup_stack_top = MAX(__popup_stack_bottom + STACK_SIZE, ALIGN(., 16));
/* The bss beyond the pop-up stack, out of the file's image: the start-up
   zeroes it (machine/dos/start.S), running on the decisions' stack above it. */
__bss_origin = __popup_stack_top;
PopUpDecideStack = ALIGN(__bss_end, 16);
__program_stack_top = PopUpDecideStack + PopUpDecideStackSize;
__installer_stack_top = __program_stack_top + InstallerStackSize;
__installer_block_paras = ABSOLUTE(ABSOLUTE(__installer_stack_top) / 16);  /* from the PSP */
ASSERT(__installer_stack_top <= 0xFFF0, "the installer's stack does not fit the segment");
