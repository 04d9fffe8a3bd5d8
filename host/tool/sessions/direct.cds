# A till session through the library's own serial driver: the display's command
# stream on a pseudo-terminal, decoded by the display emulator. This back-end has no
# programmes of its own: only what the host sends is shown.
say The host starts the library: the display is initialised and cleared.
create
wait 1500
say A sale: 20 litres at 52.30, the sum below.
showdata 52.30 20
wait 3000
say The host writes a text at position 20 (line 2): its Russian letters go through the
say display's table, as in every other text; Latin letters and digits go out as they are.
showline 20 Колонка 3: ДТ
wait 2500
say A Latin text at position 5 of line 1.
showline 5 PUMP 3
wait 2000
say A running string sent by the host.
scroll Акция: кофе в подарок к каждой заправке от 30 литров!
wait 7000
say The host clears the display and closes the library.
clear
wait 1000
close
wait 1000
