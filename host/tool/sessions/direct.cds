# A till session through the library's own serial driver: the display's command
# stream on a pseudo-terminal, decoded by the display emulator. This back-end has no
# programmes of its own: only what the host sends is shown.
say The host starts the library: the display is initialised and cleared.
create
wait 1500
say A sale: 20 litres at 52.30, the sum below.
showdata 52.30 20
wait 3000
say The host writes a text at position 20 (line 2). Text at a position goes to the display
say byte for byte, without the Russian table, so hosts put Latin letters and digits there.
showline 20 PUMP 3: DIESEL
wait 2500
say A running string sent by the host.
scroll Акция: кофе в подарок к каждой заправке от 30 литров!
wait 7000
say The host clears the display and closes the library.
clear
wait 1000
close
wait 1000
