// The translation unit that the precompiled headers are built with; it has no code of its own.
