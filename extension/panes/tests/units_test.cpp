// The IO module on a bed of simulated units (filled below).
