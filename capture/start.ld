/* TVR_CAP's OVER_LINKED_LAST lines (machine/dos/CMakeLists.txt), which
   dos.ld includes after the resident code and data: the bss, then the
   memory that only a pop-up uses, with the installer laid over it.

   Once resident, the utility keeps its whole load block: the PSP, the
   resident code and data, the bss, and then the capture buffers (palette
   and file variable), the decisions' stack and the pop-up stack.  Those
   last four hold nothing until the first pop-up, and no pop-up starts
   before the utility is resident (capture/popup.cpp: cap_on_key), so the
   installer's code and texts (TVR_LINKED_LAST, TVR_LINKED_LAST_DATA: the
   start-up, the console's output, the banner, the resident-copy search)
   are loaded there, and the installer runs on the top of the pop-up
   stack.  The decisions' stack is live from the first hooked vector on:
   the code that still runs then (TVR_LINKED_LAST_FIRST) lies under the
   capture buffers alone.  The load block ends with the pop-up stack; the
   file's image ends with the installer, the rest DOS adds as the header's
   extra paragraphs (dos.ld). */
*(.bss .bss.*)
*(COMMON)
. = ALIGN(16);
CapturePalette = .;
CaptureFile = . + 768;                              /* sizeof(Palette) */
PopUpDecideStack = ALIGN(CaptureFile + 84, 4);      /* sizeof(FileVar) */
__program_stack_top = ALIGN(PopUpDecideStack + 256, 16) + STACK_SIZE;  /* DecideStackSize */
/* What the installer's own frames and the interrupts that come meanwhile
   may take of the top of the pop-up stack (the deepest seen in DOSBox,
   DOSBox-X and FreeDOS, with room to spare: docs/figures.md). */
__installer_stack = 1024;

*(.text_last.first)
ASSERT(. <= PopUpDecideStack, "the code that runs once vectors are hooked reaches the stack of the decisions");
*(.text_last .text_last.*)
*(.rodata_last .rodata_last.*)
. = ALIGN(2);
ASSERT(. <= __program_stack_top - __installer_stack, "the installer reaches into its own stack at the top of the pop-up stack");
