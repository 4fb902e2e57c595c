// Readable texts of the agent's error codes (the "value" of "post_error" and "md5_error").

export const ERROR_TEXTS = Object.freeze({
  0: 'The server did not store the block (unexpected status, wrong offset or failed transfer).',
  1: 'The transfer failed while receiving the server\'s answer.',
  2: 'The local file or folder does not exist or cannot be opened.',
  4: 'The file is larger than the maximum file size.',
  5: 'The file is empty.',
  6: 'A file of the folder cannot be read.',
  7: 'The folder holds more entries than allowed.',
  8: 'The folder is larger than allowed.',
  9: 'A file of the folder is larger than the maximum file size.',
  10: 'The folder holds more files than allowed.',
  11: 'The server failed (status 500) or its answer is not readable JSON.',
  12: 'The server cannot be reached.',
  14: 'The remote resource was not found.',
  16: 'The folder\'s database has no pending files although fewer were handed out.',
});

export function errorText(code) {
  const n = Number(code);
  if (Object.prototype.hasOwnProperty.call(ERROR_TEXTS, n)) return ERROR_TEXTS[n];
  return `The agent reported error code ${code}.`;
}
