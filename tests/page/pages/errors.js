// A script file whose third line fails.
// (The statement starts on that line: the engine numbers statements.)
var value = 1; value.call();
