/* TVR_CAP's OVER_LINKED_LAST lines (machine/dos/CMakeLists.txt), which
   dos.ld includes after the resident code and data: the bss, then the
   memory that only a pop-up uses, with the installer laid over it.  The
   sizes come from the code's own constants (capture/buffers_dos.cpp).

   Once resident, the utility keeps its whole load block: the PSP, the
   resident code and data, the bss, and then the capture palette, the
   decisions' stack and the pop-up stack.  Those last three hold nothing
   until the first pop-up, and no pop-up starts before the utility is
   resident (capture/popup.cpp: cap_on_key), so the installer's code, texts
   and variables (TVR_LINKED_LAST, TVR_LINKED_LAST_DATA, TVR_LINKED_LAST_VAR:
   the start-up, the console's output, the banner, the resident-copy search)
   are loaded there, and the installer runs on the top of the pop-up
   stack.  The decisions' stack is live from the first hooked vector on:
   the code that still runs then (TVR_LINKED_LAST_FIRST) lies under the
   palette alone.  The load block ends with the pop-up stack; the
   file's image ends with the installer, the rest DOS adds as the header's
   extra paragraphs (dos.ld). */
*(.bss .bss.*)
*(COMMON)
/* The file variable lies in the PSP, over its FCBs and command tail
   (5Ch-FFh, also the default DTA): DOS fills them for the start and
   nothing reads them after it; the utility never reads its command tail,
   and none of the capture's DOS calls uses a DTA (no FCB or search calls). */
CaptureFile = ABSOLUTE(PspFileVariable);
ASSERT(CaptureFile + CaptureFileSize <= ABSOLUTE(PspEnd), "the file variable reaches past the PSP");
. = ALIGN(16);
CapturePalette = .;
PopUpDecideStack = ALIGN(CapturePalette + CapturePaletteSize, 4);
__popup_stack_bottom = ALIGN(PopUpDecideStack + PopUpDecideStackSize, 16);
/* What the installer's own frames and the interrupts that come meanwhile
   may take of the top of the pop-up stack (the deepest seen in DOSBox,
   DOSBox-X and FreeDOS, with room to spare: docs/figures.md). */
__installer_stack = 1024;

*(.text_last.first)
ASSERT(. <= PopUpDecideStack, "the code that runs once vectors are hooked reaches the stack of the decisions");
*(.text_last .text_last.*)
*(.rodata_last .rodata_last.*)
*(.data_last .data_last.*)
. = ALIGN(2);
/* The pop-up stack is STACK_SIZE bytes, more where the installer needs the
   room below its own frames. */
__program_stack_top = MAX(__popup_stack_bottom + STACK_SIZE, ALIGN(. + __installer_stack, 16));
ASSERT(. <= __program_stack_top - __installer_stack, "the installer reaches into its own stack at the top of the pop-up stack");
