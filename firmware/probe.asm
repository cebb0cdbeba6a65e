; Probe: a measuring program for a first look at a real ECU. Loaded by the C509's serial loader
; into RAM at 0xF400 and started at 0xF420, like a boot program, but it writes nothing to the
; flash chip or the EEPROM (the flash sees only its identification sequence and a reset).
;
; It keeps serial channel 0 exactly as the loader left it (mode, SMOD, baud-rate source), so it
; talks at the loader's rate, and uses no interrupts. It waits for single command bytes; any other
; byte is ignored. Each command is answered with one frame, as the boot programs frame replies:
;   0x50, 0x55 + M, M body bytes (the command byte first), checksum (8-bit sum of the frame is 0)
;
; Commands and reply bodies:
;   'S' 0x53  state the loader left, captured at entry before the probe changed anything:
;             'S', PCON, SCON, TMOD, TCON, TH1, TL1, ADCON0 (0xD8), S0RELH (0xBA), S0RELL (0xAA),
;             PRSC (0xB4), IEN0 (0xA8), IEN1 (0xB8), IP0 (0xA9), WDTREL (0x86), SYSCON (0xB1)
;   'T' 0x54  timing: the host sends 'T' and right behind it 17 more bytes, back to back. Timer 0
;             (16-bit mode, its prescaler as the loader left it) runs from the first of them to the
;             seventeenth: 'T', count low, count high, overflows, bytes counted (16 when complete;
;             fewer when the bytes stopped coming for about 64 timer-0 overflows)
;   'X' 0x58  data space: 'X', the 16 bytes that MOVX reads at 0xF400..0xF40F (the probe's own code
;             RAM there begins with the 16 characters "ecuprog-probe-v1")
;   'I' 0x49  flash: 'I', data at 0x0000 and 0x0001, then manufacturer and device code read in
;             autoselect mode (0xAA to 0x5555, 0x55 to 0x2AAA, 0x90 to 0x5555; 0x0000, 0x0001;
;             0xF0 back to read mode)
;   'E' 0x45  EEPROM: start condition, select byte 0xA0, acknowledge clock, stop condition, once
;             with data on P1.5 and clock on P3.3 ("Январь-5"), once with data on P3.3 and clock on
;             P1.7 ("Микас-7"): 'E', 1 or 0 (acknowledged or not) for each, in that order
;   'A' 0x41  alive: 'A', IEN0, IEN1, IP0 as they are now
;   'W' 0x57  writes 0x40 to SFR 0xB8 as the boot programs' start-up does (on the C509 that is
;             IEN1 with SWDT, the watchdog start): 'W', SFR 0xB8 read back. An 'A' answered some
;             seconds later shows that the chip was not reset meanwhile.

	.module probe
	.include "c509.inc"

LOAD_ADDRESS    = 0xF400

TIMING_BYTES    = 17
TIMING_OVERFLOWS = 64

; Internal RAM
state           = 0x30          ; 15 bytes: the registers at entry, in the order of the 'S' reply
sum             = 0x3F
f_broken        = 0x00          ; a command byte came with its stop bit low (not looked at)
buf             = 0x40          ; reply body, up to 20 bytes
	; the stack begins at 0x60

	.area PROBE (ABS)
	.org LOAD_ADDRESS

signature:
	.ascii "ecuprog-probe-v1"
	.rept 16
	.db 0xFF
	.endm

; ---------------------------------------------------------------------------------------------
; Entry at LOAD_ADDRESS + 0x20

start:
	mov state+0,pcon
	mov state+1,scon
	mov state+2,tmod
	mov state+3,tcon
	mov state+4,th1
	mov state+5,tl1
	mov state+6,ADCON0
	mov state+7,S0RELH
	mov state+8,S0RELL
	mov state+9,PRSC
	mov state+10,IEN0
	mov state+11,IEN1
	mov state+12,IP0
	mov state+13,WDTREL
	mov state+14,SYSCON
	clr ea
	mov sp,#0x5F
	mov psw,#0
	clr ti                  ; the loader may leave TI set: send waits for it
	lcall listen

loop:
	jnb ri,loop
	lcall take_byte
	mov buf,a
	cjne a,#0x53,1$
	ajmp cmd_state
1$:	cjne a,#0x54,2$
	ajmp cmd_timing
2$:	cjne a,#0x58,3$
	ajmp cmd_xdata
3$:	cjne a,#0x49,4$
	ajmp cmd_flash
4$:	cjne a,#0x45,5$
	ajmp cmd_eeprom
5$:	cjne a,#0x41,6$
	ajmp cmd_alive
6$:	cjne a,#0x57,loop
	ajmp cmd_watchdog

; ---------------------------------------------------------------------------------------------
; Replies

SERIAL_WATCHDOG = 0             ; the probe leaves the watchdog alone
	.include "serial.inc"

answer:                         ; sends the reply (R7 bytes in buf), then waits for a command
	lcall reply
	ajmp loop

; ---------------------------------------------------------------------------------------------
; Commands

cmd_state:
	mov r0,#state
	mov r1,#buf+1
	mov r2,#15
1$:	mov a,@r0
	mov @r1,a
	inc r0
	inc r1
	djnz r2,1$
	mov r7,#16
	ajmp answer

cmd_timing:
	clr tr0
	anl tmod,#0xF0
	orl tmod,#0x01
	mov r3,#0               ; bytes counted
	mov r4,#0               ; overflows
	mov r5,#TIMING_BYTES
	clr tf0
	; the first byte starts timer 0 from 0
1$:	jnb ri,1$
	clr ri
	mov th0,#0
	mov tl0,#0
	setb tr0
	djnz r5,2$
2$:	jbc tf0,4$
3$:	jnb ri,2$
	clr ri
	inc r3
	djnz r5,2$
	clr tr0
	sjmp 5$
4$:	inc r4
	cjne r4,#TIMING_OVERFLOWS,3$
	clr tr0
5$:	mov buf+1,tl0
	mov buf+2,th0
	mov buf+3,r4
	mov buf+4,r3
	mov r7,#5
	ajmp answer

cmd_xdata:
	mov dptr,#LOAD_ADDRESS
	mov r1,#buf+1
	mov r2,#16
1$:	movx a,@dptr
	mov @r1,a
	inc dptr
	inc r1
	djnz r2,1$
	mov r7,#17
	ajmp answer

cmd_flash:
	mov dptr,#0x0000
	movx a,@dptr
	mov buf+1,a
	inc dptr
	movx a,@dptr
	mov buf+2,a
	mov dptr,#0x5555
	mov a,#0xAA
	movx @dptr,a
	mov dptr,#0x2AAA
	mov a,#0x55
	movx @dptr,a
	mov dptr,#0x5555
	mov a,#0x90
	movx @dptr,a
	mov dptr,#0x0000
	movx a,@dptr
	mov buf+3,a
	inc dptr
	movx a,@dptr
	mov buf+4,a
	mov a,#0xF0
	movx @dptr,a
	mov r7,#5
	ajmp answer

cmd_eeprom:
	acall ack_january
	mov buf+1,a
	acall ack_mikas
	mov buf+2,a
	mov r7,#3
	ajmp answer

cmd_alive:
	mov buf+1,IEN0
	mov buf+2,IEN1
	mov buf+3,IP0
	mov r7,#4
	ajmp answer

cmd_watchdog:
	mov IEN1,#IEN1_SWDT
	mov buf+1,IEN1
	mov r7,#2
	ajmp answer

; ---------------------------------------------------------------------------------------------
; Two-wire bus: does a device answer the select byte 0xA0? A = 1 when it acknowledges. Bits go
; out most significant first; the data line changes while the clock is low.

	.macro ACK_TEST sda, scl, ?bit
	setb sda
	setb scl
	acall pause
	clr sda                 ; start condition
	acall pause
	clr scl
	mov a,#0xA0
	mov r2,#8
bit:	rlc a
	mov sda,c
	acall pause
	setb scl
	acall pause
	clr scl
	djnz r2,bit
	setb sda                ; released for the acknowledge
	acall pause
	setb scl
	acall pause
	mov c,sda               ; low: acknowledged
	clr scl
	clr sda
	acall pause
	setb scl
	acall pause
	setb sda                ; stop condition
	cpl c
	clr a
	rlc a
	ret
	.endm

ack_january:
	ACK_TEST p1+5, p3+3     ; data P1.5, clock P3.3

ack_mikas:
	ACK_TEST p3+3, p1+7     ; data P3.3, clock P1.7

pause:
	ret
