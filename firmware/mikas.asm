; Boot program for the "Микас-7" ECU: flash and EEPROM service over the serial line.
; EEPROM bus: data on P3.3, clock on P1.7.
	JANUARY = 0
	.include "bootstrap.asm"
