// The precompiled headers' host targets need one source of their own.
