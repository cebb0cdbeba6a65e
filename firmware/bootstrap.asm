; Boot program loaded by the C509's serial loader into RAM at 0xF400 and started at 0xF420.
; It serves framed requests on serial channel 0:
;   request  "F", 0x55 + N, N body bytes (command code first), checksum
;   reply    "P", 0x55 + M, M body bytes (command code first), checksum
; where the checksum makes the 8-bit sum of the whole frame 0. Malformed requests, and requests
; with a code this program does not serve, are dropped without a reply. A byte that is not the
; start of a request, or a frame that comes garbled (a bad length or checksum, a byte with its
; stop bit low), makes the program take in and drop bytes until the line has been quiet for a
; byte time-out: only then does it look for a request again, so that no part of a pipelined
; batch, of noise or of a reply heard back can start one.
;
; Included by january.asm and mikas.asm, which set JANUARY to 1 or 0.
;
; Flash chip: the data space 0x0000-0xDFFF addresses the chip directly; 0xE000-0xFFFF is a
; window onto one 8 KiB bank, selected by P1 = bank | 0xC0.

	.module bootstrap
	.include "c509.inc"

; ---------------------------------------------------------------------------------------------
; Constants

LOAD_ADDRESS    = 0xF400

TICK_RELOAD_HI  = 0xEE          ; timer 0 counts 0xEE01..0xFFFF: 4607 counts a tick
TICK_RELOAD_LO  = 0x01
BYTE_TICKS      = 10            ; a request byte must arrive within 9 to 10 ticks
HOUSEKEEP_TICKS = 15            ; the housekeeping step runs every 15th tick

BUF_SIZE        = 71            ; request body (37 at most) and reply body (71 at most)
MAX_BODY        = 37
MAX_FLASH_WRITE = 32
MAX_EEPROM_WRITE = 33
MAX_READ        = 70

; Bounds of the waits for the chips, in ticks of 4607 timer-0 counts. The C509 counts timer 0 at
; oscillator/12 with PRSC as after reset (a machine cycle is 6 oscillator periods, the prescaler
; halves it), so a tick is 3.46 ms at its highest clock (16 MHz), 4.61 ms at 12 MHz and 9.21 ms at
; 6 MHz. Each bound holds the slowest part the boards may carry at 16 MHz; at a slower clock it is
; longer.
PROGRAM_TICKS   = 3             ; one flash byte (at most 300 us): 2 to 3 ticks, 6.9 ms or more
ERASE_BLOCK     = 125           ; the chip erase: blocks of 125 ticks,
ERASE_BLOCKS    = 140           ;   140 blocks a round,
ERASE_ROUNDS    = 2             ;   2 rounds: 35000 ticks, 121 s at 16 MHz (8 sectors of 15 s)
TIMED_BLOCK     = 200           ; a timed chip first waits 10 blocks of 200 ticks (2000 ticks),
TIMED_BLOCKS    = 10            ;   then for erased data within the erase bound
EEPROM_TICKS    = 8             ; EEPROM write cycle (at most 10 ms): 7 to 8 ticks, 24 ms or more

; Flash chip command addresses
FLASH_CMD1      = 0x5555
FLASH_CMD2      = 0x2AAA

; Command codes
CMD_SET_LIMITS    = 0x90
CMD_ERASE_FLASH   = 0x91
CMD_WRITE_FLASH   = 0x92
CMD_READ_FLASH    = 0x93
CMD_FLASH_RESET   = 0x94
CMD_WRITE_EEPROM  = 0x97
CMD_READ_EEPROM   = 0x98
CMD_FINISH        = 0x9A
CMD_TEST_FLASH    = 0x9B
CMD_WRITE_CHECKSUM = 0x9C

; Serial EEPROM on a two-wire bus: 2 KiB, three block bits in the select byte
EEPROM_SELECT   = 0xA0

; The registers of the mapped SFR area (SYSCON_RMAP set) that the housekeeping step and the
; flash test use, by the standard register at their address (c509.inc); what they serve on the
; boards is not known.
HOUSEKEEP_LO    = CML0          ; stepped by the housekeeping step
HOUSEKEEP_HI    = CMH0
TEST_FACTOR_A   = CMH2          ; the flash test's value: the low byte of their product
TEST_FACTOR_B   = CML2
TEST_RELOAD_LO  = CTRELL
TEST_RELOAD_HI  = CTRELH
TEST_ENABLE     = CMEN
P9_TEST_OUT     = 0x01          ; P9.0: set for the whole flash test
P9_TEST_STEP    = 0x04          ; P9.2: cleared while the test's value is read

	.if JANUARY
SDA             = p1 + 5        ; P1.5
SCL             = p3 + 3        ; P3.3
	.else
SDA             = p3 + 3        ; P3.3
SCL             = p1 + 7        ; P1.7
	.endif

; ---------------------------------------------------------------------------------------------
; Internal RAM
;   0x00-0x07  register bank 0 (main program)      0x10-0x17  register bank 2 (timer interrupt)
;   0x08-0x0F, 0x18-0x1F  variables                0x20       flag bits
;   0x21-0x37  pipelined write, CRC                0x39-0x7F  request / reply buffer
;   0x80-      stack (SP starts at 0x7F)

tick            = 0x08          ; counted down to 0 by the timer interrupt
hk_divider      = 0x09          ; ticks to the next housekeeping step
sum             = 0x0A          ; running sum of the frame being received or sent
erase_limit_lo  = 0x0B
erase_limit_hi  = 0x0C
program_limit   = 0x0D
device_code     = 0x0E          ; of the last identification
body_length     = 0x0F          ; N of the last accepted request

wait_blocks     = 0x18          ; bounded waits: blocks of ticks still to go,
wait_block_ticks = 0x19         ;   and the ticks of one block
bank_count      = 0x1A          ; 64 or 32 banks of 8 KiB
select          = 0x1B          ; EEPROM select byte for writing

flags           = 0x20
f_program       = 0x00          ; programming mode: the chip has been identified for writes
f_timed         = 0x01          ; chip class: timed (else polled)
f_unknown       = 0x02          ; chip class: not recognised
f_count_down    = 0x03          ; housekeeping direction
f_late          = 0x04          ; a bounded wait ran out
f_broken        = 0x05          ; a byte of the frame came with its stop bit low
f_poll          = 0x06          ; program_byte polls the receiver (pipelined write)

crc_hi          = 0x34          ; CRC-16 of crc_update
crc_lo          = 0x35
crc_x           = 0x36          ;   its scratch bytes
crc_t           = 0x37

buf             = 0x39
buf_end         = buf + BUF_SIZE        ; 0x80: the stack begins here

AR2             = 0x02          ; direct addresses of R2 to R5 in bank 0
AR3             = 0x03
AR4             = 0x04
AR5             = 0x05

	.area BOOT (ABS)
	.org LOAD_ADDRESS

; ---------------------------------------------------------------------------------------------
; Timer-0 interrupt entry (the target enters its timer-0 interrupt at the load address).

	nop
	clr tf0
	ljmp timer0_tick
	.rept 26
	.db 0xFF
	.endm

; ---------------------------------------------------------------------------------------------
; Start-up (entry at LOAD_ADDRESS + 0x20)

start:
	clr ea
	mov IEN0,#0
	mov IEN1,#IEN1_SWDT     ; the watchdog starts
	mov IEN2,#0
	mov IEN3,#0
	mov IP0,#0
	mov IP1,#0
	mov sp,#buf_end - 1
	mov psw,#0

	; A program the loader took in garbled serves nothing: the watchdog, no longer refreshed,
	; resets the C509 into its loader. Checked before the tick runs, so that no changed byte
	; of it runs first.
	lcall image_intact
	jnc 1$
2$:	sjmp 2$

	; timer 0: 16-bit mode, one tick every 4607 counts
1$:	clr tr0
	mov th0,#TICK_RELOAD_HI
	mov tl0,#TICK_RELOAD_LO
	mov tick,#0
	mov hk_divider,#0
	mov flags,#0
	anl tmod,#0xF0
	orl tmod,#0x01
	setb et0
	setb tr0
	setb ea

	; serial channel 0: mode 1 (8 data bits, variable baud rate), receiver on
	orl pcon,#0x80
	mov scon,#0x40
	mov a,sbuf
	clr ri
	clr ti
	setb ren

	clr f_program
	mov erase_limit_lo,#20
	mov erase_limit_hi,#0
	mov program_limit,#3
	sjmp next_request

; C = 1 unless the CRC-16 (as of 0xB1) of the image as it is in the code RAM, from the load
; address to its end, check word included, is 0. The loader's XOR byte misses two flips of the
; same bit in one block; this check does not. Uses A, DPTR.
image_intact:
	lcall crc_start
	mov dptr,#LOAD_ADDRESS
1$:	REFRESH_WATCHDOG
	clr a
	movc a,@a+dptr
	lcall crc_update
	inc dptr
	mov a,dpl
	cjne a,#<image_end,1$
	mov a,dph
	cjne a,#>image_end,1$
	mov a,crc_hi
	orl a,crc_lo
	add a,#0xFF             ; C = 1 when not 0
	ret

; ---------------------------------------------------------------------------------------------
; Command loop

drop_frame:                     ; a frame dropped: bytes are taken in until the line is quiet
	lcall receive
	jnc drop_frame
next_request:                   ; leave programming mode, then wait for a request
	jnb f_program,next_frame
	lcall flash_reset
next_frame:                     ; wait for a request, programming mode kept
	clr f_broken
	mov sum,#0
	lcall receive
	jc next_request         ; a quiet line: go on waiting
	cjne a,#0x46,drop_frame
	lcall receive
	jc next_request
	add a,#-0x56            ; length byte 0x56..0x7A: N = 1..37
	jnc drop_frame
	cjne a,#MAX_BODY,1$
1$:	jnc drop_frame
	inc a
	mov body_length,a
	mov r7,a
	mov r0,#buf
2$:	lcall receive
	jc next_request
	mov @r0,a
	inc r0
	djnz r7,2$
	lcall receive           ; checksum
	jc next_request
	mov a,sum
	jnz drop_frame
	jb f_broken,drop_frame
	lcall idle_for_request  ; nothing starts on a chip that is still busy
	jc drop_frame
	mov a,buf
	cjne a,#CMD_SET_LIMITS,3$
	ljmp cmd_set_limits
3$:	cjne a,#CMD_ERASE_FLASH,4$
	ljmp cmd_erase_flash
4$:	cjne a,#CMD_WRITE_FLASH,5$
	ljmp cmd_write_flash
5$:	cjne a,#CMD_READ_FLASH,6$
	ljmp cmd_read_flash
6$:	cjne a,#CMD_FLASH_RESET,7$
	lcall flash_reset
	sjmp next_request
7$:	cjne a,#CMD_WRITE_EEPROM,8$
	ljmp cmd_write_eeprom
8$:	cjne a,#CMD_READ_EEPROM,9$
	ljmp cmd_read_eeprom
9$:
	.if JANUARY
	cjne a,#CMD_FINISH,10$
	clr ea                  ; the tick stops: no more byte time-outs
	sjmp next_request
10$:	cjne a,#CMD_TEST_FLASH,11$
	ljmp cmd_test_flash
11$:	cjne a,#CMD_WRITE_CHECKSUM,12$
	ljmp cmd_write_checksum
12$:
	.endif
	ljmp fast_dispatch      ; codes 0xB0 upward, or none served

; C = 1 when the request in the buffer works on the flash chip and the chip is still busy after
; the erase's bound (see chip_idle); the EEPROM commands, the limits, the reset, the finish and
; the self-check do not wait, nor does a write in programming mode (the last byte programmed has ended).
idle_for_request:
	mov a,buf
	cjne a,#CMD_SET_LIMITS,1$
	sjmp 9$
1$:	cjne a,#CMD_FLASH_RESET,2$
	sjmp 9$
2$:	cjne a,#CMD_WRITE_EEPROM,3$
	sjmp 9$
3$:	cjne a,#CMD_READ_EEPROM,4$
	sjmp 9$
4$:	cjne a,#CMD_FINISH,6$
	sjmp 9$
6$:	cjne a,#CMD_SELF_CRC,5$
	sjmp 9$
5$:	jb f_program,9$
	ljmp chip_idle
9$:	clr c
	ret

; Waits until the chip is idle: bit 6 (the toggle bit) reads the same twice at address 0. A chip
; still busy with an erase or a program (one that went on through a reset of the C509, too)
; toggles it from read to read and shows status in place of data. The wait has the chip erase's
; bound; C = 1 when the chip is still busy after it. Uses A, B, R6, DPTR.
chip_idle:
	mov r6,#ERASE_ROUNDS
1$:	mov a,#ERASE_BLOCK
	mov b,#ERASE_BLOCKS
	lcall wait_begin
2$:	mov dptr,#0
	movx a,@dptr
	mov b,a
	movx a,@dptr
	xrl a,b
	jb acc.6,3$
	clr c
	ret
3$:	lcall wait_check
	jnc 2$
	djnz r6,1$
	setb c
	ret

reply_then_request:             ; reply with R7 body bytes, then leave programming mode
	lcall reply
	ljmp next_request

reply_then_frame:               ; reply with R7 body bytes, programming mode kept
	lcall reply
	ljmp next_frame

; ---------------------------------------------------------------------------------------------
; Serial line

; Receives one byte into A and adds it to the running sum. C = 1 when none came within
; BYTE_TICKS ticks (then A is undefined); the bounded wait keeps its length and refreshes the
; watchdog also while interrupts are off. A byte with its stop bit low (RB8 in mode 1) sets
; f_broken. Uses B.
receive:
	mov a,#BYTE_TICKS
	mov b,#1
	lcall wait_begin
1$:	jb ri,2$
	lcall wait_check
	jnc 1$
	ret
2$:	lcall take_byte
	clr c
	ret

SERIAL_WATCHDOG = 1
	.include "serial.inc"

; ---------------------------------------------------------------------------------------------
; Request checks

; C = 1 unless 1 <= A <= B. Keeps A.
check_count:
	jz 1$
	xch a,b
	clr c
	subb a,b                ; borrow when A > B
	xch a,b
	ret
1$:	setb c
	ret

; C = 1 when the request body is shorter than A bytes.
check_body:
	setb c
	subb a,body_length      ; no borrow when A > N
	cpl c
	ret

; C = 1 when the request body is shorter than A bytes or its last address (body bytes 3, 4) is
; below its first (bytes 1, 2); else DPTR = the first address.
check_range:
	lcall check_body
	jc 1$
	clr c
	mov a,buf+3
	subb a,buf+1
	mov a,buf+4
	subb a,buf+2
	jc 1$
	mov dpl,buf+1
	mov dph,buf+2
1$:	ret

; ---------------------------------------------------------------------------------------------
; Bounded waits. A wait is wait_blocks blocks of wait_block_ticks ticks. While interrupts are
; off (after the finish command) the tick does not run; the wait then counts the overflows of
; timer 0 itself, so it keeps its length.

; Starts a wait of B blocks of A ticks.
wait_begin:
	mov wait_block_ticks,a
	mov tick,a
	mov wait_blocks,b
	ret

; C = 1 once the wait is over. Uses A.
wait_check:
	REFRESH_WATCHDOG        ; waits may run with interrupts off: refresh the watchdog here
	mov a,tick
	jz 2$
	jb ea,1$
	jbc tf0,3$
1$:	clr c
	ret
3$:	mov th0,#TICK_RELOAD_HI
	mov tl0,#TICK_RELOAD_LO
	dec tick
	sjmp 1$
2$:	djnz wait_blocks,4$
	setb c
	ret
4$:	mov tick,wait_block_ticks
	sjmp 1$

; ---------------------------------------------------------------------------------------------
; Flash chip

; Unlock cycles, then the command A written to FLASH_CMD1. Uses DPTR.
flash_command:
	push acc
	mov dptr,#FLASH_CMD1
	mov a,#0xAA
	movx @dptr,a
	mov dptr,#FLASH_CMD2
	cpl a
	movx @dptr,a
	mov dptr,#FLASH_CMD1
	pop acc
	movx @dptr,a
	ret

; Back to read mode; leaves programming mode.
flash_reset:
	mov a,#0xF0
	lcall flash_command
	mov dptr,#0
	movx a,@dptr
	clr f_program
	ret

; Reads the device code and sets the chip class and the bank count.
identify:
	clr f_timed
	clr f_unknown
	mov bank_count,#64
	mov a,#0x90
	lcall flash_command
	mov dptr,#0x0001
	movx a,@dptr
	mov device_code,a
	mov a,#0xF0
	movx @dptr,a
	mov a,device_code
	cjne a,#0x20,1$
	ret
1$:	cjne a,#0xB0,2$
	ret
2$:	cjne a,#0x34,3$
	ret
3$:	cjne a,#0x13,4$
	sjmp 5$
4$:	cjne a,#0x0B,6$
	mov bank_count,#32
5$:	setb f_timed
	ret
6$:
	.if JANUARY
	ret                     ; taken for a polled chip
	.else
	setb f_unknown
	ret
	.endif

; Programs the byte R4 at DPTR. C = 0 on success; C = 1 on failure, A = the byte read back.
; With f_poll set, the receiver is polled (pw_receive) while the chip works. Keeps DPTR, R0, R6,
; R7, and R1 unless f_poll is set; uses R2, R3, R5, B.
program_byte:
	mov r2,dpl
	mov r3,dph
	mov a,#0xA0
	lcall flash_command
	mov dpl,r2
	mov dph,r3
	mov a,r4
	movx @dptr,a
	clr f_late
	mov a,#PROGRAM_TICKS
	mov b,#1
	lcall wait_begin
1$:	movx a,@dptr
	mov r5,a
	xrl a,r4
	jnb acc.7,4$            ; bit 7 as written: done
	jb f_timed,2$           ; a timed chip has no exceeded-time flag
	mov a,r5
	jnb acc.5,2$            ; the chip's exceeded-time flag: bit 7 may have changed with it,
	movx a,@dptr            ;   so it is read once more before the byte counts as failed
	xrl a,r4
	jnb acc.7,4$
	sjmp 3$
2$:	jnb f_poll,7$
	lcall pw_receive
7$:	lcall wait_check
	jnc 1$
3$:	setb f_late             ; the chip never finished, or gave up
4$:	mov a,#0xF0
	movx @dptr,a
	movx a,@dptr
	jb f_late,5$
	xrl a,r4
	jz 6$
	xrl a,r4
5$:	setb c
	ret
6$:	clr c
	ret

; ---------------------------------------------------------------------------------------------
; Commands

; body: erase limit low, high, program limit
cmd_set_limits:
	mov a,#4
	lcall check_body
	jc 9$
	mov erase_limit_lo,buf+1
	mov a,buf+2
	cjne a,#4,1$
1$:	jc 2$
	mov a,#3
2$:	mov erase_limit_hi,a
	mov a,buf+3
	cjne a,#26,3$
3$:	jc 4$
	mov a,#25
4$:	mov program_limit,a
	mov buf+2,erase_limit_hi
	mov buf+3,program_limit
	mov r7,#4
	ljmp reply_then_request
9$:	ljmp next_request

cmd_erase_flash:
	lcall identify
	.if JANUARY
	.else
	jb f_unknown,3$
	.endif
	mov a,#0x80
	lcall flash_command
	mov a,#0x10
	lcall flash_command
	jnb f_timed,4$
	mov a,#TIMED_BLOCK      ; timed chip: a fixed wait first
	mov b,#TIMED_BLOCKS
	lcall wait_begin
7$:	lcall wait_check
	jnc 7$
4$:	mov r6,#ERASE_ROUNDS
5$:	mov a,#ERASE_BLOCK
	mov b,#ERASE_BLOCKS
	lcall wait_begin
	mov dptr,#FLASH_CMD1
1$:	movx a,@dptr
	jb f_timed,9$
	jb acc.7,6$             ; polled chip: done
	jnb acc.5,10$           ;   exceeded its time: bit 7 may have changed with bit 5,
	movx a,@dptr            ;   so it is read once more before the erase counts as failed
	jb acc.7,6$
	sjmp 2$
9$:	cjne a,#0xFF,10$        ; timed chip: done when erased data reads twice (a busy chip
	movx a,@dptr            ;   shows status bits that change from read to read)
	cjne a,#0xFF,10$
	sjmp 6$
10$:	lcall wait_check
	jnc 1$
	djnz r6,5$
2$:	lcall flash_reset
3$:	mov buf+1,erase_limit_lo
	mov buf+2,erase_limit_hi
	sjmp 8$
6$:	lcall flash_reset
	mov buf+1,#1
	mov buf+2,#0
8$:	mov buf+3,#0
	mov buf+4,#0
	mov r7,#5
	ljmp reply_then_request

; body: page, address low, high, n, n data bytes
cmd_write_flash:
	mov a,buf+4
	mov b,#MAX_FLASH_WRITE
	lcall check_count
	jc 9$
	add a,#5
	lcall check_body
	jc 9$
	mov dpl,buf+2
	mov dph,buf+3
	jb f_program,1$
	lcall identify
	mov dpl,buf+2
	mov dph,buf+3
	.if JANUARY
	.else
	mov a,device_code
	jb f_unknown,3$
	.endif
	setb f_program
1$:	mov r6,buf+4
	mov r0,#buf+5
2$:	mov a,@r0
	mov r4,a
	lcall program_byte
	jc 3$
	inc dptr
	inc r0
	djnz r6,2$
	mov buf+1,#1
	mov r7,#2
	ljmp reply_then_frame
3$:	mov buf+5,a             ; failure: page, address, byte read back
	mov buf+4,dph
	mov buf+3,dpl
	mov buf+2,buf+1
	mov buf+1,#0
	mov r7,#6
	ljmp reply_then_frame
9$:	ljmp next_request

; body: page, address low, high, n
cmd_read_flash:
	mov a,buf+4
	mov b,#MAX_READ
	lcall check_count
	jc 9$
	mov r6,a
	mov r7,a
	inc r7
	mov a,#5
	lcall check_body
	jc 9$
	mov dpl,buf+2
	mov dph,buf+3
	mov r0,#buf+1
1$:	movx a,@dptr
	mov @r0,a
	inc r0
	inc dptr
	djnz r6,1$
	ljmp reply_then_request
9$:	ljmp next_request

; body: address low, high, n, n data bytes
cmd_write_eeprom:
	mov a,buf+3
	mov b,#MAX_EEPROM_WRITE
	lcall check_count
	jc 9$
	mov r6,a
	add a,#4
	lcall check_body
	jc 9$
	mov r2,buf+1
	mov r3,buf+2
	mov r0,#buf+4
1$:	mov a,@r0
	mov r4,a
	lcall eeprom_write_byte
	jc 2$
	inc r0
	inc r2
	cjne r2,#0,3$
	inc r3
3$:	djnz r6,1$
	mov buf+1,#1
	mov r7,#2
	ljmp reply_then_frame
2$:	mov buf+5,a             ; failure: select byte, address, byte read back
	mov buf+4,r3
	mov buf+3,r2
	mov buf+2,select
	mov buf+1,#0
	mov r7,#6
	ljmp reply_then_frame
9$:	ljmp next_request

; body: address low, high, n
cmd_read_eeprom:
	mov a,buf+3
	mov b,#MAX_READ
	lcall check_count
	jc 9$
	mov r6,a
	mov r7,a
	inc r7
	mov a,#4
	lcall check_body
	jc 9$
	mov r2,buf+1
	mov r3,buf+2
	mov r0,#buf+1
1$:	lcall eeprom_read_byte
	mov @r0,a
	inc r0
	inc r2
	cjne r2,#0,2$
	inc r3
2$:	djnz r6,1$
	ljmp reply_then_request
9$:	ljmp next_request

; ---------------------------------------------------------------------------------------------
; Serial EEPROM on the two-wire bus. Bits go out most significant first; the data line changes
; while the clock is low.

bus_pause:
	ret

bus_start:                      ; data falls while the clock is high
	setb SDA
	lcall bus_pause
	setb SCL
	lcall bus_pause
	clr SDA
	lcall bus_pause
	clr SCL
	ljmp bus_pause

bus_stop:                       ; data rises while the clock is high
	clr SDA
	lcall bus_pause
	setb SCL
	lcall bus_pause
	setb SDA
	ljmp bus_pause

; Sends A; C = the acknowledge bit (0: acknowledged). Uses R5.
bus_send:
	mov r5,#8
1$:	rlc a
	mov SDA,c
	lcall bus_pause
	setb SCL
	lcall bus_pause
	clr SCL
	djnz r5,1$
	setb SDA                ; released for the acknowledge
	lcall bus_pause
	setb SCL
	lcall bus_pause
	mov c,SDA
	clr SCL
	ret

; Reads 8 bits into A, then one clock with the data line high (no acknowledge). Uses R5.
bus_receive:
	setb SDA
	mov r5,#8
1$:	lcall bus_pause
	setb SCL
	lcall bus_pause
	mov c,SDA
	rlc a
	clr SCL
	djnz r5,1$
	lcall bus_pause
	setb SCL
	lcall bus_pause
	clr SCL
	ret

; Select byte for writing the address R3:R2.
make_select:
	mov a,r3
	anl a,#0x07
	rl a
	orl a,#EEPROM_SELECT
	mov select,a
	ret

; Writes R4 at the address R3:R2 and reads it back. C = 0 on success; C = 1 on failure with
; A = the byte read back (0xFF when the device did not answer). Uses R5, B.
eeprom_write_byte:
	lcall make_select
	lcall bus_start
	mov a,select
	lcall bus_send
	jc 8$
	mov a,r2
	lcall bus_send
	mov a,r4
	lcall bus_send
	lcall bus_stop
	mov a,#EEPROM_TICKS     ; acknowledge polling while the device writes
	mov b,#1
	lcall wait_begin
1$:	lcall bus_start
	mov a,select
	lcall bus_send
	jnc 2$
	lcall wait_check
	jnc 1$
8$:	lcall bus_stop
	mov a,#0xFF
	setb c
	ret
2$:	lcall read_tail
	xrl a,r4
	jz 3$
	xrl a,r4
	setb c
	ret
3$:	clr c
	ret

; A = 1 when a device acknowledges the select byte on this model's pins, else 0. Uses R5.
eeprom_answers:
	lcall bus_start
	mov a,#EEPROM_SELECT
	lcall bus_send
	lcall bus_stop
	cpl c
	clr a
	rlc a
	ret

; Reads the byte at the address R3:R2 into A. Uses R5.
eeprom_read_byte:
	lcall make_select
	lcall bus_start
	mov a,select
	lcall bus_send
read_tail:                      ; the device has been selected for writing
	mov a,r2
	lcall bus_send
	lcall bus_start
	mov a,select
	orl a,#0x01
	lcall bus_send
	lcall bus_receive
	ljmp bus_stop

	.if JANUARY
; ---------------------------------------------------------------------------------------------
; Flash test: programs the whole chip with values from the second SFR page and verifies each.

cmd_test_flash:
	lcall identify
	orl IP1,#IP1_PDIR
	clr et0                 ; the tick's housekeeping also switches the page: held off
	orl SYSCON,#SYSCON_RMAP
	mov TEST_ENABLE,#0x04
	mov TEST_RELOAD_HI,#0x00
	mov TEST_RELOAD_LO,#0x00
	anl SYSCON,#~SYSCON_RMAP
	setb et0
	orl P9,#P9_TEST_OUT | P9_TEST_STEP
	mov r1,#0               ; bank 0: the directly addressed part
	mov dptr,#0
1$:	lcall test_byte
	jc 5$
	inc dptr
	mov a,dph
	cjne a,#0xE0,1$
	mov r1,#7               ; then banks 7 upward through the window
2$:	mov a,r1
	orl a,#0xC0
	mov p1,a
	mov dptr,#0xE000
3$:	lcall test_byte
	jc 5$
	inc dptr
	mov a,dpl
	jnz 3$
	mov a,dph
	jnz 3$
	inc r1
	mov a,r1
	cjne a,bank_count,2$
	lcall test_end
	mov buf+1,#0
	mov r7,#2
	ljmp reply_then_request
5$:	lcall test_end
	mov buf+6,a             ; failure: bank, address, value, byte read back
	mov buf+5,r4
	mov buf+4,dph
	mov buf+3,dpl
	mov buf+2,r1
	mov buf+1,#1
	mov r7,#7
	ljmp reply_then_request

test_byte:
	anl P9,#~P9_TEST_STEP
	clr et0
	orl SYSCON,#SYSCON_RMAP
	mov a,TEST_FACTOR_A
	mov b,TEST_FACTOR_B
	anl SYSCON,#~SYSCON_RMAP
	setb et0
	mul ab
	orl P9,#P9_TEST_STEP
	mov r4,a
	ljmp program_byte

test_end:                       ; keeps A and C
	clr et0
	orl SYSCON,#SYSCON_RMAP
	mov TEST_RELOAD_HI,#0xFF
	mov TEST_RELOAD_LO,#0x63
	mov HOUSEKEEP_HI,#0xFF
	mov HOUSEKEEP_LO,#0xE0
	mov TEST_ENABLE,#0x01
	anl SYSCON,#~SYSCON_RMAP
	setb et0
	orl IP1,#IP1_PDIR
	anl P9,#~P9_TEST_OUT
	ret

; ---------------------------------------------------------------------------------------------
; Checksum byte: programs 0xFF minus the sum of the whole chip at the address in the body.

; body: address low, high
cmd_write_checksum:
	mov a,#3
	lcall check_body
	jc 9$
	lcall identify
	mov r1,#0
	mov r6,#0               ; the sum
1$:	mov a,r1
	orl a,#0xC0
	mov p1,a
	mov dptr,#0xE000
2$:	movx a,@dptr
	add a,r6
	mov r6,a
	inc dptr
	mov a,dpl
	jnz 2$
	REFRESH_WATCHDOG        ; the whole chip is read: refresh every 256 bytes
	mov a,dph
	jnz 2$
	inc r1
	mov a,r1
	cjne a,bank_count,1$
	mov a,r6
	cpl a
	mov r4,a
	mov dpl,buf+1
	mov dph,buf+2
	lcall program_byte
	mov buf+1,#0
	mov r7,#2
	jnc 3$
	mov buf+1,#1
	mov buf+2,#0
	mov r7,#3
3$:	ljmp reply_then_request
9$:	ljmp next_request
	.endif

; ---------------------------------------------------------------------------------------------
; Identification, range checksums, streaming reads, pipelined writes, the erase with notice (for
; fast transfers), the 32-bit range CRC and the program's check of itself. Codes 0xB0 upward.
;
;   0xB0 identify     request: 0xB0
;                     reply:   0xB0, version, served 0x90-0x97 (bit i: code 0x90 + i),
;                              served 0x98-0x9F, served 0xB0-0xB7, flash manufacturer code,
;                              flash device code, bank count (0: chip not recognised, every
;                              erase and write fails), EEPROM (1: a device acknowledged the
;                              EEPROM's select byte 0xA0 on this model's pins during the
;                              identification, 0: none did: no EEPROM, or the wrong model's
;                              program), M = 9
;   0xB1 range CRC    request: 0xB1, first address low, high, last address low, high
;                              (inclusive; last below first: dropped)
;                     reply:   0xB1, CRC low, high
;                     CRC-16/CCITT-FALSE of the data space from first to last: polynomial 0x1021,
;                     initial value 0xFFFF, no reflection, no final XOR; the window shows
;                     whatever bank P1 selects, as for the read command.
;   0xB2 stream read  request: 0xB2, first address low, high, last address low, high
;                              (inclusive), bytes per frame n (1 to 128; last below first, or n
;                              outside 1..128: dropped)
;                     replies: one frame after the other, with no pause and no request between,
;                              body 0xB2, address low, high, then n data bytes from that address
;                              (the last frame fewer when the range ends), each frame ending in
;                              the CRC-16 (as of 0xB1, low byte first) of the frame from "P" on
;                              in place of the checksum; the receiver is off from the first frame
;                              to the end of the last, so the host must not send before the
;                              stream has ended
;   0xB3 pipelined write
;                     request: 0xB3, first address low, high, byte count low, high (1 or more;
;                              the range must end at 0xFFFF or below, else dropped), followed at
;                              once, without waiting for a reply, by the data frames:
;                     frame:   address low, high, n data bytes, CRC low, CRC high
;                              n is 32, or what is left of the count for the last frame; the
;                              address is the first address plus the bytes of the frames before;
;                              the CRC-16 (as of 0xB1) is that of the address and data bytes, so
;                              that any burst of up to 16 bits shows (0xFF read as 0x00 too); a
;                              byte with its stop bit low spoils its frame as well
;                     reply:   0xB3, status, address low, high, value (M = 5), once a batch, the
;                              frame ending in the CRC-16 of the frame from "P" on (low byte
;                              first) in place of the checksum:
;                              status 1: every byte programmed; address: the one after the batch
;                              status 0: programming failed at the address, value: the byte read
;                                        back there (a chip not recognised: the first address,
;                                        value the device code, nothing programmed)
;                              status 2: a frame came garbled, out of place or not at all; every
;                                        byte below the address is programmed, the host sends
;                                        again from there
;                     A good frame is programmed while the next one arrives (two buffers of 32
;                     bytes; the receiver is polled between programmed bytes and while the chip
;                     works); a byte is programmed only after both check bytes of its frame
;                     matched. After a bad frame or a failure the program takes in and drops
;                     bytes until the line has been quiet for a byte time-out, and only then
;                     replies, as it does when the batch stops short; after the last good frame
;                     it replies as soon as the frame is programmed. The chip stays in
;                     programming mode after the reply, as after a flash write.
;   0xB4 erase with notice
;                     request: 0xB4
;                     replies: 0xB4, 0 (M = 2) at once, then the chip erase of 0x91 with its
;                              reply (0x91, ...) when it has ended: the host knows within an
;                              exchange's time-out that the erase has begun, and sends the
;                              request again at once when no notice comes
;   0xB5 line rate    request: 0xB5, divisor n (1 to 255, or 0: measure only), followed at once,
;                              without waiting for a reply, by 18 timing bytes back to back (any
;                              value): the first is waited for within a byte time-out, timer 0
;                              runs from the arrival of the second to that of the eighteenth: 16
;                              byte times of the host's framing
;                     reply:   0xB5, status, count low, high, n set (0: none), S0RELL, S0RELH
;                              (M = 7) at the rate in use when the request came, the frame ending
;                              in the CRC-16 of the frame from "P" on (low byte first) in place of
;                              the checksum; count: timer-0 counts (oscillator/12) over 16 byte
;                              times; S0RELL, S0RELH: the baud-rate generator's reload as it was
;                              status 0: measured, nothing changed (n = 0)
;                              status 1: measured; right after this reply the generator runs
;                                        with the reload 1024 - n, that is at
;                                        2 x oscillator / (64 x n) = 3 x timer-0 rate / (8 x n)
;                                        (SMOD 1). The program then waits for the request
;                                        "F", 0x56, 0xB5, checksum at the new rate, through up
;                                        to 4 byte time-outs without a byte (37 to 40 ticks) or
;                                        4 other bytes; when it comes it answers as below at
;                                        the new rate, which then holds; when it does not come
;                                        the program sets the reload it had before and serves
;                                        requests at the old rate again
;                              status 2: the timing bytes stopped coming (count 0): nothing
;                                        changed
;                     request: 0xB5 alone (N = 1): which rate holds
;                     reply:   0xB5, 3, 0, 0, 0, S0RELL, S0RELH (M = 7, CRC-16 as above), the
;                              reload now in use; also the answer to the request in the window
;   0xB6 range CRC-32 request: 0xB6, first address low, high, last address low, high
;                              (inclusive; last below first: dropped)
;                     reply:   0xB6, CRC bits 0-7, 8-15, 16-23, 24-31 (M = 5)
;                     CRC-32 of the data space from first to last as zlib's crc32 (ISO-HDLC):
;                     reflected polynomial 0xEDB88320, initial value 0xFFFFFFFF, final XOR
;                     0xFFFFFFFF; the window shows whatever bank P1 selects, as for 0xB1. The
;                     watchdog is refreshed every 256 bytes, so interrupts may be off.
;   0xB7 self-check   request: 0xB7
;                     reply:   0xB7, CRC low, high (M = 3), the frame ending in the CRC-16 of
;                              the frame from "P" on (low byte first) in place of the checksum
;                     CRC-16 (as of 0xB1) of this program's own bytes as code memory holds them,
;                     from the load address to its last byte (image_end - 1): the whole image
;                     the host loaded. The loader checks each block by an 8-bit XOR only, so a
;                     block changed on the line can pass it; the host compares this CRC with
;                     that of the image it sent before it lets the program touch a chip. The
;                     bytes are read by MOVC: data accesses to 0xE000 upward reach the flash
;                     window, not this RAM.

CMD_IDENTIFY    = 0xB0
CMD_RANGE_CRC   = 0xB1
CMD_STREAM_READ = 0xB2
CMD_PIPE_WRITE  = 0xB3
CMD_ERASE_NOTICE = 0xB4
CMD_RANGE_CRC32 = 0xB6
CMD_SELF_CRC    = 0xB7
MAX_STREAM_FRAME = 128
BOOT_VERSION    = 6
SERVED_90       = 0x9F          ; 0x90, 0x91, 0x92, 0x93, 0x94, 0x97
	.if JANUARY
SERVED_98       = 0x1D          ; 0x98, 0x9A, 0x9B, 0x9C
	.else
SERVED_98       = 0x01          ; 0x98
	.endif
SERVED_B0       = 0xFF          ; 0xB0 to 0xB7

; A: the request's code
fast_dispatch:
	cjne a,#CMD_IDENTIFY,1$
	sjmp cmd_identify
1$:	cjne a,#CMD_RANGE_CRC,2$
	sjmp cmd_range_crc
2$:	cjne a,#CMD_STREAM_READ,3$
	ljmp cmd_stream_read
3$:	cjne a,#CMD_PIPE_WRITE,4$
	ljmp cmd_pipe_write
4$:	cjne a,#CMD_ERASE_NOTICE,5$
	mov buf+1,#0            ; the notice, then the erase as 0x91
	mov r7,#2
	lcall reply
	mov buf,#CMD_ERASE_FLASH
	ljmp cmd_erase_flash
5$:	cjne a,#CMD_RANGE_CRC32,6$
	ljmp cmd_range_crc32
6$:	cjne a,#CMD_SET_RATE,7$
	ljmp cmd_set_rate
7$:	cjne a,#CMD_SELF_CRC,8$
	ljmp cmd_self_crc
8$:	ljmp next_request

cmd_identify:
	lcall identify          ; device code, chip class, bank count
	mov a,#0x90             ; autoselect once more for the manufacturer code at 0x0000
	lcall flash_command
	mov dptr,#0x0000
	movx a,@dptr
	mov r2,a
	mov a,#0xF0
	movx @dptr,a
	mov buf+1,#BOOT_VERSION
	mov buf+2,#SERVED_90
	mov buf+3,#SERVED_98
	mov buf+4,#SERVED_B0
	mov buf+5,r2
	mov buf+6,device_code
	mov a,bank_count
	.if JANUARY
	.else
	jnb f_unknown,1$
	clr a
1$:
	.endif
	mov buf+7,a
	lcall eeprom_answers
	mov buf+8,a
	mov r7,#9
	ljmp reply_then_request

; body: first address low, high, last address low, high
cmd_range_crc:
	mov a,#5
	lcall check_range
	jc 9$
	mov r2,#0xFF            ; CRC high
	mov r3,#0xFF            ; CRC low
1$:	movx a,@dptr
	xrl a,r2                ; x = (crc >> 8) ^ byte; x ^= x >> 4
	mov r4,a
	swap a
	anl a,#0x0F
	xrl a,r4
	mov r4,a
	swap a                  ; crc = (crc << 8) ^ (x << 12) ^ (x << 5) ^ x
	anl a,#0xF0
	xrl a,r3
	mov r2,a
	mov a,r4
	rr a
	rr a
	rr a
	mov r5,a
	anl a,#0x1F
	xrl a,r2
	mov r2,a
	mov a,r5
	anl a,#0xE0
	xrl a,r4
	mov r3,a
	mov a,dpl
	cjne a,buf+3,2$
	mov a,dph
	cjne a,buf+4,2$
	mov buf+1,r3
	mov buf+2,r2
	mov r7,#3
	ljmp reply_then_request
2$:	inc dptr
	mov a,dpl
	jnz 1$
	REFRESH_WATCHDOG        ; every 256 bytes: the watchdog, also with interrupts off
	sjmp 1$
9$:	ljmp next_request

; body: first address low, high, last address low, high
; The CRC-32 a byte at a time with two tables of 16 entries: the 256-entry table of the
; reflected polynomial is linear, so T[x] = T[x & 0x0F] ^ T[x & 0xF0]. CRC in R2 (bits 0-7) to
; R5 (bits 24-31); per byte: x = R2 ^ data, crc = (crc >> 8) ^ TL[x & 0x0F] ^ TH[x >> 4].
cmd_range_crc32:
	mov a,#5
	lcall check_range
	jc 9$
	mov r2,#0xFF
	mov r3,#0xFF
	mov r4,#0xFF
	mov r5,#0xFF
1$:	movx a,@dptr
	xrl a,r2
	mov r7,a
	anl a,#0x0F
	mov r6,a                ; R6: x & 0x0F
	mov a,r7
	swap a
	anl a,#0x0F
	mov r7,a                ; R7: x >> 4
	mov a,r6                ; bits 0-7: bits 8-15 ^ TL0 ^ TH0
	add a,#crc32_tl0 - 10$
	movc a,@a+pc
10$:	xrl a,r3
	mov r2,a
	mov a,r7
	add a,#crc32_th0 - 11$
	movc a,@a+pc
11$:	xrl AR2,a
	mov a,r6                ; bits 8-15: bits 16-23 ^ TL1 ^ TH1
	add a,#crc32_tl1 - 12$
	movc a,@a+pc
12$:	xrl a,r4
	mov r3,a
	mov a,r7
	add a,#crc32_th1 - 13$
	movc a,@a+pc
13$:	xrl AR3,a
	mov a,r6                ; bits 16-23: bits 24-31 ^ TL2 ^ TH2
	add a,#crc32_tl2 - 14$
	movc a,@a+pc
14$:	xrl a,r5
	mov r4,a
	mov a,r7
	add a,#crc32_th2 - 15$
	movc a,@a+pc
15$:	xrl AR4,a
	mov a,r6                ; bits 24-31: TL3 ^ TH3
	add a,#crc32_tl3 - 16$
	movc a,@a+pc
16$:	mov r5,a
	mov a,r7
	add a,#crc32_th3 - 17$
	movc a,@a+pc
17$:	xrl AR5,a
	mov a,dpl
	cjne a,buf+3,2$
	mov a,dph
	cjne a,buf+4,2$
	mov a,r2                ; the last byte: the final XOR, low byte first
	cpl a
	mov buf+1,a
	mov a,r3
	cpl a
	mov buf+2,a
	mov a,r4
	cpl a
	mov buf+3,a
	mov a,r5
	cpl a
	mov buf+4,a
	mov r7,#5
	ljmp reply_then_request
2$:	inc dptr
	mov a,dpl
	jnz 1$
	REFRESH_WATCHDOG        ; every 256 bytes: the watchdog, also with interrupts off
	sjmp 1$
9$:	ljmp next_request

; body: nothing
cmd_self_crc:
	lcall crc_start
	mov dptr,#LOAD_ADDRESS
1$:	clr a
	movc a,@a+dptr
	lcall crc_update
	inc dptr
	mov a,dpl
	jnz 2$
	REFRESH_WATCHDOG        ; every 256 bytes: the watchdog, also with interrupts off
2$:	cjne a,#<image_end,1$
	mov a,dph
	cjne a,#>image_end,1$
	mov buf+1,crc_lo
	mov buf+2,crc_hi
	mov r7,#3
	lcall reply_crc
	ljmp next_request

; byte j of TL[n] = T[n] and of TH[n] = T[n << 4], T the CRC-32 table of 0xEDB88320
crc32_tl0:
	.db 0x00, 0x96, 0x2C, 0xBA, 0x19, 0x8F, 0x35, 0xA3
	.db 0x32, 0xA4, 0x1E, 0x88, 0x2B, 0xBD, 0x07, 0x91
crc32_tl1:
	.db 0x00, 0x30, 0x61, 0x51, 0xC4, 0xF4, 0xA5, 0x95
	.db 0x88, 0xB8, 0xE9, 0xD9, 0x4C, 0x7C, 0x2D, 0x1D
crc32_tl2:
	.db 0x00, 0x07, 0x0E, 0x09, 0x6D, 0x6A, 0x63, 0x64
	.db 0xDB, 0xDC, 0xD5, 0xD2, 0xB6, 0xB1, 0xB8, 0xBF
crc32_tl3:
	.db 0x00, 0x77, 0xEE, 0x99, 0x07, 0x70, 0xE9, 0x9E
	.db 0x0E, 0x79, 0xE0, 0x97, 0x09, 0x7E, 0xE7, 0x90
crc32_th0:
	.db 0x00, 0x64, 0xC8, 0xAC, 0x90, 0xF4, 0x58, 0x3C
	.db 0x20, 0x44, 0xE8, 0x8C, 0xB0, 0xD4, 0x78, 0x1C
crc32_th1:
	.db 0x00, 0x10, 0x20, 0x30, 0x41, 0x51, 0x61, 0x71
	.db 0x83, 0x93, 0xA3, 0xB3, 0xC2, 0xD2, 0xE2, 0xF2
crc32_th2:
	.db 0x00, 0xB7, 0x6E, 0xD9, 0xDC, 0x6B, 0xB2, 0x05
	.db 0xB8, 0x0F, 0xD6, 0x61, 0x64, 0xD3, 0x0A, 0xBD
crc32_th3:
	.db 0x00, 0x1D, 0x3B, 0x26, 0x76, 0x6B, 0x4D, 0x50
	.db 0xED, 0xF0, 0xD6, 0xCB, 0x9B, 0x86, 0xA0, 0xBD

; body: first address low, high, last address low, high, bytes per frame
cmd_stream_read:
	mov a,#6
	lcall check_range
	jc 9$
	mov a,buf+5
	mov b,#MAX_STREAM_FRAME
	lcall check_count
	jc 9$
	clr ren
1$:	clr c                   ; a frame of n bytes, or of last - address + 1 when fewer are left
	mov a,buf+3
	subb a,dpl
	mov r2,a
	mov a,buf+4
	subb a,dph
	jnz 2$
	mov a,r2
	clr c
	subb a,buf+5
	jnc 2$
	mov a,r2
	inc a
	sjmp 3$
2$:	mov a,buf+5
3$:	mov r6,a
	lcall crc_start
	mov a,#0x50
	lcall send_crc
	mov a,r6
	add a,#0x58             ; 0x55 + code, address and the data bytes
	lcall send_crc
	mov a,#CMD_STREAM_READ
	lcall send_crc
	mov a,dpl
	lcall send_crc
	mov a,dph
	lcall send_crc
4$:	movx a,@dptr
	lcall send_crc
	mov a,dpl
	cjne a,buf+3,5$
	mov a,dph
	cjne a,buf+4,5$
	lcall stream_check      ; the last byte of the range: the stream ends
	lcall listen
	ljmp next_request
5$:	inc dptr
	djnz r6,4$
	lcall stream_check
	sjmp 1$
9$:	ljmp next_request

; Ends a frame sent with send_crc: its CRC, low byte first. Uses A, R7.
stream_check:
	mov r7,crc_hi
	mov a,crc_lo
	lcall send_crc
	mov a,r7
	sjmp send_crc

; Sends the reply frame whose body (R7 bytes) is in the buffer as reply does, but with the
; CRC-16 of the frame from "P" on (low byte, high byte) in place of the checksum.
reply_crc:
	clr ren
	lcall crc_start
	mov a,#0x50
	lcall send_crc
	mov a,r7
	add a,#0x55
	lcall send_crc
	mov r0,#buf
1$:	mov a,@r0
	lcall send_crc
	inc r0
	djnz r7,1$
	lcall stream_check
	ljmp listen

crc_start:
	mov crc_hi,#0xFF
	mov crc_lo,#0xFF
	ret

; Sends A and takes it into the CRC while it goes out.
send_crc:
	mov sbuf,a
	lcall crc_update
	ljmp send_wait

; Takes A into the CRC-16/CCITT-FALSE in crc_hi, crc_lo. Uses A only (and crc_x, crc_t).
crc_update:
	xrl a,crc_hi            ; x = (crc >> 8) ^ byte; x ^= x >> 4
	mov crc_x,a
	swap a
	anl a,#0x0F
	xrl a,crc_x
	mov crc_x,a
	swap a                  ; crc = (crc << 8) ^ (x << 12) ^ (x << 5) ^ x
	anl a,#0xF0
	xrl a,crc_lo
	mov crc_hi,a
	mov a,crc_x
	rr a
	rr a
	rr a
	mov crc_t,a
	anl a,#0x1F
	xrl a,crc_hi
	mov crc_hi,a
	mov a,crc_t
	anl a,#0xE0
	xrl a,crc_x
	mov crc_lo,a
	ret

; ---------------------------------------------------------------------------------------------
; Pipelined write (0xB3). State in the free RAM between the flag bits and the buffer; the two
; frame buffers take the buffer's upper 64 bytes (the reply uses its first 5).

pw_flags        = 0x21
f_ready         = 0x08          ; a checked frame waits to be programmed (rd_*)
f_busy          = 0x09          ; a frame is being programmed (R0, R6, DPTR)
f_halt          = 0x0A          ; a bad frame or a failure: bytes are dropped until quiet
f_done          = 0x0B          ; every frame of the batch has come in good
pw_addr_lo      = 0x22          ; the address of the frame coming in
pw_addr_hi      = 0x23
pw_left_lo      = 0x24          ; bytes of the batch not yet in a good frame
pw_left_hi      = 0x25
pw_n            = 0x26          ; data bytes of the frame coming in
pw_count        = 0x27          ;   of which still to come
pw_state        = 0x28          ; 0 address low, 1 address high, 2 data, 3 check 1, 4 check 2
pw_base         = 0x2B          ; the buffer the frame coming in goes to
rd_base         = 0x2C          ; the checked frame waiting: buffer, count, address
rd_n            = 0x2D
rd_lo           = 0x2E
rd_hi           = 0x2F
pw_status       = 0x30          ; the reply: status, address, value
pw_fail_lo      = 0x31
pw_fail_hi      = 0x32
pw_value        = 0x33
PW_BUF_A        = 0x3F
PW_BUF_B        = 0x5F          ; 0x5F-0x7E

; body: first address low, high, byte count low, high
cmd_pipe_write:
	mov a,#5
	lcall check_body
	jc 9$
	mov a,buf+3             ; a count of 0: dropped
	orl a,buf+4
	jz 9$
	mov a,buf+1             ; beyond 0xFFFF: dropped
	add a,buf+3
	mov r2,a
	mov a,buf+2
	addc a,buf+4
	jnc 1$
	orl a,r2
	jnz 9$
1$:	mov pw_addr_lo,buf+1
	mov pw_addr_hi,buf+2
	mov pw_left_lo,buf+3
	mov pw_left_hi,buf+4
	mov pw_state,#0
	mov pw_base,#PW_BUF_A
	mov pw_flags,#0
	lcall pw_frame_size
	jb f_program,2$
	lcall identify
	.if JANUARY
	.else
	jnb f_unknown,3$
	mov pw_status,#0        ; not recognised: nothing is programmed
	mov pw_fail_lo,pw_addr_lo
	mov pw_fail_hi,pw_addr_hi
	mov pw_value,device_code
	setb f_halt
	sjmp 2$
3$:
	.endif
	setb f_program
2$:	ljmp pw_loop
9$:	ljmp next_request

; The size of the next frame from the bytes left; f_done when none are.
pw_frame_size:
	mov a,pw_left_hi
	jnz 1$
	mov a,pw_left_lo
	jz 2$
	cjne a,#MAX_FLASH_WRITE+1,3$
3$:	jc 4$
1$:	mov a,#MAX_FLASH_WRITE
4$:	mov pw_n,a
	mov pw_count,a
	ret
2$:	setb f_done
	ret

pw_loop:
	REFRESH_WATCHDOG
	jb f_busy,pw_program
	jnb f_ready,1$
	clr f_ready             ; the checked frame waiting: program it
	mov r0,rd_base
	mov r6,rd_n
	mov dpl,rd_lo
	mov dph,rd_hi
	setb f_busy
	sjmp pw_program
1$:	jb f_halt,2$
	jb f_done,pw_all_done
2$:	mov a,#BYTE_TICKS       ; nothing to program: the next byte, within a byte time-out
	mov b,#1
	lcall wait_begin
3$:	jb ri,4$
	lcall wait_check
	jnc 3$
	sjmp pw_quiet
4$:	lcall pw_receive
	sjmp pw_loop

pw_program:
	mov a,@r0
	mov r4,a
	setb f_poll
	lcall program_byte
	clr f_poll
	jc pw_failed
	inc dptr
	inc r0
	lcall pw_receive
	djnz r6,pw_loop
	clr f_busy
	sjmp pw_loop

pw_failed:                      ; A: the byte read back at DPTR
	mov pw_value,a
	mov pw_fail_lo,dpl
	mov pw_fail_hi,dph
	mov pw_status,#0
	clr f_busy
	clr f_ready
	setb f_halt
	sjmp pw_loop

pw_all_done:
	mov pw_status,#1
	sjmp pw_next_address
pw_quiet:                       ; the line has been quiet for a byte time-out
	jb f_halt,pw_reply
	mov pw_status,#2        ; the batch stopped short
pw_next_address:
	mov pw_fail_lo,pw_addr_lo
	mov pw_fail_hi,pw_addr_hi
	mov pw_value,#0
pw_reply:
	mov buf,#CMD_PIPE_WRITE
	mov buf+1,pw_status
	mov buf+2,pw_fail_lo
	mov buf+3,pw_fail_hi
	mov buf+4,pw_value
	mov r7,#5
	lcall reply_crc
	ljmp next_frame

; Takes a received byte, if there is one, into the frame coming in. Keeps R0, R4, R6, DPTR, B;
; uses A, R1, R5.
pw_receive:
	jbc ri,1$
	ret
1$:	mov a,sbuf
	jnb f_halt,15$
	ret
15$:	jnb rb8,8$              ; stop bit low: the frame is bad
	mov r5,a
	mov a,pw_state
	jz 10$
	dec a
	jz 11$
	dec a
	jz 12$
	dec a
	jz 13$
	mov a,r5                ; CRC high: the frame is good
	cjne a,crc_hi,8$
	mov rd_base,pw_base
	mov rd_n,pw_n
	mov rd_lo,pw_addr_lo
	mov rd_hi,pw_addr_hi
	setb f_ready
	mov a,pw_base
	xrl a,#PW_BUF_A ^ PW_BUF_B
	mov pw_base,a
	mov a,pw_addr_lo
	add a,pw_n
	mov pw_addr_lo,a
	clr a
	addc a,pw_addr_hi
	mov pw_addr_hi,a
	clr c
	mov a,pw_left_lo
	subb a,pw_n
	mov pw_left_lo,a
	mov a,pw_left_hi
	subb a,#0
	mov pw_left_hi,a
	mov pw_state,#0
	ljmp pw_frame_size
10$:	jb f_ready,8$           ; both buffers taken: the frame cannot be kept
	mov a,r5
	cjne a,pw_addr_lo,8$
	lcall crc_start
	mov r1,pw_base
	sjmp 16$
11$:	mov a,r5
	cjne a,pw_addr_hi,8$
	sjmp 16$
12$:	mov a,r5
	mov @r1,a
	inc r1
	djnz pw_count,14$
16$:	inc pw_state
14$:	mov a,r5                ; the CRC of address and data
	ljmp crc_update
13$:	mov a,r5                ; CRC low
	cjne a,crc_lo,8$
	inc pw_state
	ret
8$:	setb f_halt             ; a bad frame: send again from its address
	mov pw_status,#2
	mov pw_fail_lo,pw_addr_lo
	mov pw_fail_hi,pw_addr_hi
	mov pw_value,#0
9$:	ret

; ---------------------------------------------------------------------------------------------
; Line rate (0xB5): the oscillator measured against the host's bytes, then a switch of the
; baud-rate generator that holds only when the host confirms it at the new rate.

CMD_SET_RATE    = 0xB5
RATE_TIMED_BYTES = 16           ; byte times timed, after the one that starts timer 0
RATE_WINDOW_TRIES = 4           ; byte time-outs (or other bytes) the new rate waits for

; body: divisor (0: measure only); or nothing: which rate holds
cmd_set_rate:
	mov a,body_length
	cjne a,#1,1$
	ljmp rate_held
1$:	cjne a,#2,rate_drop
	lcall receive           ; the first timing byte, within a byte time-out
	jc rate_drop
	clr et0                 ; the tick stops: timer 0 measures
	clr tr0
	mov th0,#0
	mov tl0,#0
	clr tf0
	mov r3,#0
	mov r4,#0
2$:	REFRESH_WATCHDOG        ; the second byte starts timer 0
	jbc ri,3$
	djnz r3,2$
	djnz r4,2$
	sjmp rate_stopped
3$:	setb tr0
	mov r5,#RATE_TIMED_BYTES
4$:	REFRESH_WATCHDOG
	jbc ri,5$
	jnb tf0,4$
	sjmp rate_stopped       ; an overflow: the bytes stopped coming
5$:	djnz r5,4$
	clr tr0
	mov buf+2,tl0
	mov buf+3,th0
	lcall rate_tick
	mov buf+4,buf+1         ; the divisor to set
	mov buf+5,S0RELL
	mov buf+6,S0RELH
	mov a,buf+4
	jnz rate_switch
	mov buf+1,#0            ; measured only
	mov r7,#7
	lcall reply_crc
rate_drop:
	ljmp next_request

rate_stopped:
	lcall rate_tick
	mov buf+1,#2
	clr a
	mov buf+2,a
	mov buf+3,a
	mov buf+4,a
	mov buf+5,S0RELL
	mov buf+6,S0RELH
	mov r7,#7
	lcall reply_crc
	ljmp drop_frame         ; what is left of the timing bytes

rate_switch:
	mov buf+1,#1
	mov r7,#7
	lcall reply_crc         ; at the old rate
	mov r2,#0               ; the last stop bit leaves the line
6$:	djnz r2,6$
	mov r3,S0RELL         ; the old reload, for the way back
	mov r4,S0RELH
	mov S0RELH,#3         ; 1024 - n
	clr c
	clr a
	subb a,buf+4
	mov S0RELL,a
	mov a,sbuf
	clr ri
	mov r6,#RATE_WINDOW_TRIES
7$:	clr f_broken            ; the confirmation: "F", 0x56, 0xB5, checksum
	mov sum,#0
	lcall receive
	jc 8$
	cjne a,#0x46,8$
	lcall receive
	jc 8$
	cjne a,#0x56,8$
	lcall receive
	jc 8$
	cjne a,#CMD_SET_RATE,8$
	lcall receive
	jc 8$
	mov a,sum
	jnz 8$
	jnb f_broken,rate_held
8$:	djnz r6,7$
	mov S0RELH,r4         ; not confirmed: the old rate again
	mov S0RELL,r3
	mov a,sbuf
	clr ri
	ljmp next_request

rate_held:                      ; the rate in use holds
	mov buf,#CMD_SET_RATE
	mov buf+1,#3
	clr a
	mov buf+2,a
	mov buf+3,a
	mov buf+4,a
	mov buf+5,S0RELL
	mov buf+6,S0RELH
	mov r7,#7
	lcall reply_crc
	ljmp next_request

; Timer 0 back to the tick.
rate_tick:
	clr tr0
	clr tf0
	mov th0,#TICK_RELOAD_HI
	mov tl0,#TICK_RELOAD_LO
	setb tr0
	setb et0
	ret

; ---------------------------------------------------------------------------------------------
; Timer-0 interrupt: the tick. Works in register bank 2.

timer0_tick:
	push acc
	push psw
	mov psw,#0x10
	mov th0,#TICK_RELOAD_HI
	mov tl0,#TICK_RELOAD_LO
	REFRESH_WATCHDOG        ; refresh the watchdog every tick
	mov a,tick
	jz 1$
	dec tick
1$:	mov a,hk_divider
	jz 2$
	djnz hk_divider,9$
2$:	mov hk_divider,#HOUSEKEEP_TICKS
	orl SYSCON,#SYSCON_RMAP  ; housekeeping: step HOUSEKEEP_LO between 0xCD and 0xFF
	jb f_count_down,3$
	inc HOUSEKEEP_LO
	sjmp 4$
3$:	dec HOUSEKEEP_LO
4$:	mov a,HOUSEKEEP_LO
	cjne a,#0xCD,5$
	sjmp 6$
5$:	cjne a,#0xFF,7$
6$:	cpl f_count_down
7$:	anl SYSCON,#0x80         ; bits 0 to 6 cleared
9$:	pop psw
	pop acc
	reti

; The check word, set by scripts/build-bootstraps: the CRC-16 (as of 0xB1) of the image from the
; load address up to here, high byte first, so that the CRC of the whole image is 0.
image_check:
	.dw 0
image_end:
