// The pages' defaults, the same as the service's for a settings store without them.

// The unpacker shipped beside the program; a relative path counts from the program's folder.
export const DEFAULT_REPKG = './static/assets/RePKG.exe';

export const OPTION_KEYS = ['convertTex', 'copyProject', 'overwrite', 'recursive', 'copyPreview'];
export const DEFAULT_OPTIONS = {
  convertTex: true, copyProject: true, overwrite: false, recursive: true, copyPreview: true,
};
export const DEFAULT_APPEARANCE = { backgroundImage: '', backgroundOpacity: 0.15, backgroundBlur: 0 };
