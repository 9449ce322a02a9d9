// Keeps a target buildable while its folder holds no sources yet.
