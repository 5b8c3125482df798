// Keeps every object library non-empty while its sources are being written.
