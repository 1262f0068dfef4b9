// French texts of the page.
window.MelvokI18n.add('fr', {
  "Link this computer to your phone": "Associez cet ordinateur à votre téléphone",
  "Open Melvok on your phone.": "Ouvrez Melvok sur votre téléphone.",
  "Go to Settings, then Linked devices.": "Accédez à Paramètres, puis à Appareils associés.",
  "Scan the code that appears here and enter the six digits.": "Scannez le code qui s’affiche ici et saisissez les six chiffres.",
  "Getting a code…": "Obtention d’un code…",
  "Linking is not available yet on this computer.": "L’association n’est pas encore disponible sur cet ordinateur.",
  "Could not reach the backend.": "Impossible de joindre le backend.",
  "A phone is waiting for your chats": "Un téléphone attend vos discussions",
  "Settings": "Paramètres",
  "Language": "Langue",
  "System language": "Langue du système",
  "Theme": "Thème",
  "Same as the system": "Identique au système",
  "Light": "Clair",
  "Dark": "Sombre",
  "Text size": "Taille du texte",
  "Show when I am typing": "Indiquer quand je suis en train d’écrire",
  "Show link previews": "Afficher les aperçus de liens",
  "Close": "Fermer",
  "Invitations to groups open on your phone.": "Les invitations à rejoindre des groupes s’ouvrent sur votre téléphone.",
  "Contact links open once this computer is linked.": "Les liens de contact s’ouvriront une fois cet ordinateur associé."
});
