// Placeholder: lock file.
