/* Gathers the static data of every firmware library into one block, so that the simulated
   board can give the firmware fresh RAM at each boot: the block is copied aside before any
   firmware code runs and copied back when a machine boots. Archives are matched by name. */
SECTIONS
{
  .fw_ram : ALIGN(64)
  {
    __fw_ram_start = .;
    *libfw_*.a:*(.data .data.* .bss .bss.* COMMON)
    . = ALIGN(64);
    __fw_ram_end = .;
  }
}
INSERT AFTER .data;

/* The firmware heap region, as large as on the device. */
SECTIONS
{
  .fw_heap (NOLOAD) : ALIGN(64)
  {
    _sheap = .;
    . += 2129680;
    _eheap = .;
  }
}
INSERT AFTER .bss;
