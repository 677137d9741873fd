// In a folder that no layer names.
