/* The layout of an image that runs from RAM, shared by every board's linker script. The board's
   script defines the RAM region, STARTUP_STACK_SIZE and HEAP_SIZE and then includes this file.

   From the start of RAM: the vector table (where the reset code points VTOR), code and constant
   data, the initialised data (loaded in place), the zeroed data, the heap, then free RAM up to
   the start-up stack at the top. The binary holds everything up to the end of .data. */

ENTRY(Reset_Handler)
/* Nothing refers to the vector table by name: the processor finds it through VTOR. */
EXTERN(kova_hal_vector_table)

SECTIONS
{
  .isr_vector ORIGIN(RAM) :
  {
    KEEP(*(.rodata.kova_hal_vector_table))
  } > RAM
  ASSERT(SIZEOF(.isr_vector) > 0, "no vector table linked")
  ASSERT(ADDR(.isr_vector) == ORIGIN(RAM), "the vector table must open the image")

  .text :
  {
    *(.text .text.*)
    KEEP(*(.init))
    KEEP(*(.fini))
    *(.rodata .rodata.*)
    . = ALIGN(4);
  } > RAM

  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > RAM
  .ARM.exidx :
  {
    __exidx_start = .;
    *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    __exidx_end = .;
  } > RAM

  .init_array :
  {
    . = ALIGN(4);
    __preinit_array_start = .;
    KEEP(*(.preinit_array*))
    __preinit_array_end = .;
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array*))
    __init_array_end = .;
    __fini_array_start = .;
    KEEP(*(SORT(.fini_array.*)))
    KEEP(*(.fini_array*))
    __fini_array_end = .;
  } > RAM

  .data : ALIGN(8)
  {
    _sdata = .;
    *(.data .data.*)
    . = ALIGN(8);
    _edata = .;
  } > RAM
  _sidata = LOADADDR(.data);

  .bss (NOLOAD) : ALIGN(8)
  {
    _sbss = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(8);
    _ebss = .;
  } > RAM

  .heap (NOLOAD) : ALIGN(16)
  {
    _sheap = .;
    . += HEAP_SIZE;
    _eheap = .;
  } > RAM

  _estack = ORIGIN(RAM) + LENGTH(RAM);
  ASSERT(_eheap <= _estack - STARTUP_STACK_SIZE, "static data and heap overlap the start-up stack")

  /DISCARD/ : { *(.note.GNU-stack) *(.gnu_debuglink) }
}
