; Boot program for the "Январь-5" ECU: flash and EEPROM service over the serial line.
; EEPROM bus: data on P1.5, clock on P3.3. Serves also finish, flash test and checksum.
	JANUARY = 1
	.include "bootstrap.asm"
