/* The sector reader of cdrom_read_sector.c as a BIOS image, for a whole
 * machine: the same results at the same addresses. */
#include "cdrom_read_sector.c"
